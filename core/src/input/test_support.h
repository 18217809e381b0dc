// Shared by the input tests: a clock that moves only when told to, and a poster that hands
// everything to a recorder.
#pragma once

#include <chrono>

#include "input/clock.h"
#include "ports/forwarding_event_poster.h"
#include "ports/recording_event_poster.h"

namespace ov::input::testing {

struct FakeClock {
  MonoTime now = MonoTime{} + std::chrono::hours(1);
  MonoClock source() {
    return [this] { return now; };
  }
  void advance(std::chrono::steady_clock::duration d) { now += d; }
};

// Hands everything to a recorder; the tests' posters change one thing of it.
class ForwardingPoster : public ForwardingEventPoster {
 public:
  explicit ForwardingPoster(RecordingEventPoster& inner) : ForwardingEventPoster(inner), inner_(inner) {}

 protected:
  RecordingEventPoster& inner_;
};

}  // namespace ov::input::testing
