/*
 * Keeps a cached answer to whether input events may be posted, refreshed by one background thread.
 * Starting asks the system once, launches the thread and then switches readers from direct
 * questions to the cached flag. The flags that readers use are atomics, while the mutex and
 * condition variable serve only to end the thread's wait early at destruction.
 */
#include "input/permission_watch.h"

#include <pthread.h>

#include <system_error>

#include "common/fault.h"

namespace ov::input {

PermissionWatch::PermissionWatch(EventPermission& system, std::chrono::milliseconds period)
    : system_(system), period_(period) {}

PermissionWatch::~PermissionWatch() {
  {
    // Setting the flag under the mutex keeps the thread from missing it between testing the
    // predicate and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void PermissionWatch::start() {
  std::call_once(once_, [&] {
    // Stored before started_ is set, so a reader that sees started_ as true cannot get the initial
    // false of allowed_.
    allowed_.store(system_.may_post_events());
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      fault("failed to spawn thread");
    }
    started_.store(true);
  });
}

bool PermissionWatch::is_input_allowed() const {
  if (started_.load())
    return allowed_.load();
  return system_.may_post_events();
}

void PermissionWatch::watch() {
  pthread_setname_np(pthread_self(), "ov-permission");
  std::unique_lock lock(mutex_);
  for (;;) {
    // wait_for with a predicate sleeps on for the time left after a spurious wake-up.
    if (wake_.wait_for(lock, period_, [&] { return stopping_; }))
      return;
    // The system is asked without the lock, so the destructor can set stopping_ meanwhile. The
    // next wait_for tests the predicate before it sleeps and returns at once.
    lock.unlock();
    allowed_.store(system_.may_post_events());
    lock.lock();
  }
}

namespace {

PermissionWatch& process_watch() {
  // Never destroyed: its thread runs until the process ends.
  static PermissionWatch* watch = new PermissionWatch(system_event_permission());
  return *watch;
}

}  // namespace

void start_permission_watcher() {
  process_watch().start();
}

bool is_input_allowed() {
  return process_watch().is_input_allowed();
}

}  // namespace ov::input
