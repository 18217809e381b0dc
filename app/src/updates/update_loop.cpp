/*
 * Runs the update check on a thread of its own, once at the start and again after each sleep. The
 * sleep is a timed wait on a condition variable, which the destructor cuts short by setting
 * stopping_ and notifying before it joins.
 */
#include "updates/update_loop.h"

#include <utility>

#include <pthread.h>

#include "updates/update_check.h"

namespace ov::updates {

void run_update_loop(Updates& updates, const UpdateServices& services, const LoopTimer& timer) {
  while (true) {
    if (automatic_checks_on(updates))
      (void)check_for_update(updates, services);
    if (!timer.sleep_until(timer.now() + kCheckInterval))
      return;
  }
}

UpdateLoopThread::UpdateLoopThread(Updates& updates, UpdateServices services)
    : thread_([this, &updates, services = std::move(services)] {
        pthread_setname_np(pthread_self(), "ov-updates");
        const LoopTimer timer{&LoopTimer::Clock::now,
                              [this](LoopTimer::Clock::time_point t) { return sleep_until(t); }};
        run_update_loop(updates, services, timer);
      }) {}

UpdateLoopThread::~UpdateLoopThread() {
  {
    // Setting the flag under the mutex keeps it from landing between the sleeper's test and its
    // wait, where the wake-up would be lost and join() could block for up to a day.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool UpdateLoopThread::sleep_until(LoopTimer::Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopping_; });
}

}  // namespace ov::updates
