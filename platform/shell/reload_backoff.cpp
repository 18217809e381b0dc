/*
 * Doubles the wait with each quick end and measures a load's life from its planned start, so the
 * wait itself never counts as time lived.
 */
#include "shell/reload_backoff.h"

#include <algorithm>

namespace ov::shell {

std::chrono::milliseconds ReloadBackoff::ended(Clock::time_point now) {
  if (!reloaded_ || now - last_reload_ >= kSteady) {
    quick_ends_ = 0;
  } else {
    ++quick_ends_;
  }
  std::chrono::milliseconds wait{0};
  if (quick_ends_ > 0) {
    // Six doublings of 500 ms give 32 s, already past the cap; the bound of 16 keeps the shift
    // from overflowing.
    const int doublings = std::min(quick_ends_ - 1, 16);
    wait = std::min<std::chrono::milliseconds>(kFirstWait * (1LL << doublings), kLongestWait);
  }
  reloaded_ = true;
  last_reload_ = now + wait;
  return wait;
}

}  // namespace ov::shell
