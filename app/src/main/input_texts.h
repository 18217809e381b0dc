// Which sentence tells the person how phone input reaches this desktop: the one that follows
// the connect notification, and the answer of "How to Fix". Each depends on the input route
// chosen at start and on whether input may be posted now.
#pragma once

#include <string_view>

#include "main/services.h"
#include "ports/event_permission.h"

namespace ov::app {

// A Wayland session without an X11 display (XWayland): XTest has nothing to post to.
[[nodiscard]] bool wayland_without_x11(const Services& services);

// The body of "{name} connected": input reaches every window, only XWayland's, or not yet
// (waiting for the desktop's consent, or nothing lets it in).
[[nodiscard]] std::string_view connected_body_key(InputRoute route, bool allowed);

// What "How to Fix" answers: log in to another session where Wayland has no way in, the X
// server's own remedy where it refuses XTest, or how the desktop asks through its portal.
[[nodiscard]] std::string_view input_advice_key(InputRoute route, bool wayland_without_x11);

}  // namespace ov::app
