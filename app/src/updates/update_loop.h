// The daily update check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "updates/update_services.h"
#include "updates/update_state.h"

namespace ov::updates {

inline constexpr std::chrono::seconds kCheckInterval{86'400};

// The loop's time: the monotonic clock, and a sleep until an instant of it that answers false
// when the loop is to end instead (the program is quitting, or a test has seen enough).
struct LoopTimer {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<bool(Clock::time_point)> sleep_until;
};

// Checks at once and then every 24 hours after the previous sleep began, skipping a check
// while "automatic-updates-off" exists at that moment; results are dropped. Runs until the
// timer's sleep answers false. Only for a build with an updater key.
void run_update_loop(Updates& updates, const UpdateServices& services, const LoopTimer& timer);

// `run_update_loop` on its own thread "ov-updates" with the steady clock; the destructor ends
// the loop (waiting for a check under way) and joins the thread. `updates` must outlive it.
class UpdateLoopThread {
 public:
  UpdateLoopThread(Updates& updates, UpdateServices services);
  ~UpdateLoopThread();
  UpdateLoopThread(const UpdateLoopThread&) = delete;
  UpdateLoopThread& operator=(const UpdateLoopThread&) = delete;

 private:
  bool sleep_until(LoopTimer::Clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace ov::updates
