// The system permission to post input events (granted by the user in the privacy settings).
#pragma once

#include <atomic>
#include <cstddef>

namespace ov {

// Which way phone input reaches the desktop, fixed when the input backend is chosen at start.
enum class InputRoute {
  x11,       // an X11 session: XTest reaches every window
  portal,    // a Wayland session through the desktop's RemoteDesktop portal
  xwayland,  // a Wayland session without the portal: XTest reaches only X11 (XWayland) windows
  none,      // nothing reaches the desktop (no display, or Wayland with neither way in)
};

// Where the person's answer to the request to post input stands. Only the portal asks the
// person; every other route stays idle.
enum class InputRequest {
  idle,       // not asked in this run, or nothing to ask
  asking,     // the desktop's dialog is open
  refused,    // the person cancelled or refused the dialog, or allowed no keyboard or pointer
  withdrawn,  // allowed, then closed by the person or the desktop
};

// The texts the view publishes for them: "x11", "portal", "xwayland", "none" and "idle",
// "asking", "refused", "withdrawn".
const char* input_route_text(InputRoute route);
const char* input_request_text(InputRequest request);

class EventPermission {
 public:
  virtual ~EventPermission() = default;
  // Whether this process may post events now; asks without prompting the user.
  virtual bool may_post_events() = 0;
  // Asks the system to prompt the user; true when access is granted already.
  virtual bool request_access() = 0;
  // Where the request stands; a permission that never asks the person is always idle.
  virtual InputRequest request_state() { return InputRequest::idle; }
};

// A permission held in a flag: granted unless switched off. A machine without a display
// backend answers with it (posting is recorded, never refused); tests switch it.
class FlagEventPermission final : public EventPermission {
 public:
  explicit FlagEventPermission(bool granted = true) : granted_(granted) {}
  bool may_post_events() override { return granted_.load(); }
  bool request_access() override {
    requests_.fetch_add(1);
    return granted_.load();
  }
  void set_granted(bool granted) { granted_.store(granted); }
  std::size_t requests() const { return requests_.load(); }

 private:
  std::atomic<bool> granted_;
  std::atomic<std::size_t> requests_{0};
};

// The permission of this machine: the one installed at start (the display backend's), else a
// flag that is always granted.
EventPermission& system_event_permission();
// Installs the machine's permission before anything asks for it; it must live until the
// process ends. nullptr goes back to the flag.
void install_system_event_permission(EventPermission* permission);

// The route of the input backend installed at start; none until one is installed.
InputRoute system_input_route();
void install_system_input_route(InputRoute route);

}  // namespace ov
