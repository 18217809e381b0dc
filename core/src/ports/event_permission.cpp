#include "ports/event_permission.h"

namespace ov {

namespace {

// Answers through the installed permission, so that the process-wide watch built on it at its
// first use sees the backend chosen at start.
class InstalledPermission final : public EventPermission {
 public:
  bool may_post_events() override { return target().may_post_events(); }
  bool request_access() override { return target().request_access(); }
  InputRequest request_state() override { return target().request_state(); }
  void install(EventPermission* p) { installed_.store(p); }

 private:
  EventPermission& target() {
    EventPermission* p = installed_.load();
    return p != nullptr ? *p : fallback_;
  }
  std::atomic<EventPermission*> installed_{nullptr};

 public:
  std::atomic<InputRoute> route{InputRoute::none};

 private:
  FlagEventPermission fallback_{true};
};

InstalledPermission& installed() {
  // Never destroyed, like the process-wide watch that asks it every second: that watch's thread
  // may still ask while the process's statics are destroyed at exit.
  static auto* permission = new InstalledPermission;
  return *permission;
}

}  // namespace

const char* input_route_text(InputRoute route) {
  switch (route) {
    case InputRoute::x11:
      return "x11";
    case InputRoute::portal:
      return "portal";
    case InputRoute::xwayland:
      return "xwayland";
    case InputRoute::none:
      break;
  }
  return "none";
}

const char* input_request_text(InputRequest request) {
  switch (request) {
    case InputRequest::asking:
      return "asking";
    case InputRequest::refused:
      return "refused";
    case InputRequest::withdrawn:
      return "withdrawn";
    case InputRequest::idle:
      break;
  }
  return "idle";
}

EventPermission& system_event_permission() {
  return installed();
}

void install_system_event_permission(EventPermission* permission) {
  installed().install(permission);
}

}  // namespace ov

namespace ov {

InputRoute system_input_route() {
  return installed().route.load();
}

void install_system_input_route(InputRoute route) {
  installed().route.store(route);
}

}  // namespace ov
