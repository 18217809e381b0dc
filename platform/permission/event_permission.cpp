#include "permission/event_permission.h"

namespace ov {

namespace {

// Answers through the installed permission, so that the process-wide watch built on it at its
// first use sees the backend chosen at start.
class InstalledPermission final : public EventPermission {
 public:
  bool may_post_events() override { return target().may_post_events(); }
  bool request_access() override { return target().request_access(); }
  void install(EventPermission* p) { installed_.store(p); }

 private:
  EventPermission& target() {
    EventPermission* p = installed_.load();
    return p != nullptr ? *p : fallback_;
  }
  std::atomic<EventPermission*> installed_{nullptr};
  FlagEventPermission fallback_{true};
};

InstalledPermission& installed() {
  // Never destroyed, like the process-wide watch that asks it every second: that watch's thread
  // may still ask while the process's statics are destroyed at exit.
  static auto* permission = new InstalledPermission;
  return *permission;
}

}  // namespace

EventPermission& system_event_permission() {
  return installed();
}

void install_system_event_permission(EventPermission* permission) {
  installed().install(permission);
}

}  // namespace ov
