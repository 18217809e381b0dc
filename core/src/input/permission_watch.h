// Whether this process may post input events. One watcher thread asks the system once a
// second and keeps the answer in a flag that every reader shares, so a permission the user
// grants or withdraws is seen within about a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ports/event_permission.h"

namespace ov::input {

class PermissionWatch {
 public:
  explicit PermissionWatch(EventPermission& system,
                           std::chrono::milliseconds period = std::chrono::seconds(1));
  // Stops and joins the watcher thread (the process-wide watch is never destroyed).
  ~PermissionWatch();
  PermissionWatch(const PermissionWatch&) = delete;
  PermissionWatch& operator=(const PermissionWatch&) = delete;

  // The first call stores the system's answer and starts the watcher thread; later calls do
  // nothing. A thread that cannot be started is an internal fault.
  void start();
  // The watcher's flag once its start is complete; before that the system's answer.
  bool is_input_allowed() const;

 private:
  void watch();

  EventPermission& system_;
  const std::chrono::milliseconds period_;
  std::once_flag once_;
  std::atomic<bool> started_{false};
  std::atomic<bool> allowed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide watch over this machine's permission. Setup starts it before the input
// thread; every part of the program that needs the answer asks is_input_allowed.
void start_permission_watcher();
bool is_input_allowed();

// This system takes no gamepad input from the program.
inline bool gamepad_available() {
  return false;
}

}  // namespace ov::input
