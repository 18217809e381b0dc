// Shared by the input tests: a clock that moves only when told to.
#pragma once

#include <chrono>

#include "input/clock.h"

namespace ov::input::testing {

struct FakeClock {
  MonoTime now = MonoTime{} + std::chrono::hours(1);
  MonoClock source() {
    return [this] { return now; };
  }
  void advance(std::chrono::steady_clock::duration d) { now += d; }
};

}  // namespace ov::input::testing
