// Test support: a clock that moves only when the test moves it.
//
// A timer on it (asio::basic_waitable_timer<TestClock>) fires once the clock has reached its
// expiry. asio looks at the clock again after the real time it had left to wait, and whenever
// it sets up a wait; so a test that moves the clock past an expiry sees the timer fire at the
// latest that much real time later.
#pragma once

#include <chrono>
#include <cstdint>

namespace ov::testing {

struct TestClock {
  using rep = std::int64_t;
  using period = std::milli;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<TestClock>;
  static constexpr bool is_steady = true;

  static inline time_point current{};
  static time_point now() { return current; }
};

}  // namespace ov::testing
