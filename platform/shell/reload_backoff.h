// When the pages load again after their web process ended. A process that dies once (a crash,
// the out-of-memory killer) gets its pages back at once; one that keeps dying soon after each
// load is given more and more time before the next launch, so that a web process that cannot
// live costs a launch every half minute, not a launch loop that WebKit itself cannot survive
// (a launch whose process dies before it has reported in ends the whole program).
#pragma once

#include <chrono>

namespace ov::shell {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // A load that lives this long counts as having worked: the next end starts afresh.
  static constexpr std::chrono::seconds kSteady{30};
  static constexpr std::chrono::milliseconds kFirstWait{500};
  static constexpr std::chrono::seconds kLongestWait{30};

  // The web process ended at `now`: how long to wait before the pages load again. The load is
  // taken to start after that wait.
  [[nodiscard]] std::chrono::milliseconds ended(Clock::time_point now);

 private:
  bool reloaded_ = false;
  Clock::time_point last_reload_{};
  int quick_ends_ = 0;
};

}  // namespace ov::shell
