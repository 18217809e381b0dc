// The monotonic clock of the input thread, injected so that tests control time.
#pragma once

#include <chrono>
#include <functional>

namespace ov::input {

using MonoTime = std::chrono::steady_clock::time_point;
using MonoClock = std::function<MonoTime()>;

inline MonoClock steady_clock_source() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace ov::input
