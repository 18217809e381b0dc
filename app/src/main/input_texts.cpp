/*
 * Chooses text keys for the current input route without looking any text up. The two key functions
 * depend on their arguments alone; only the Wayland check reads the environment, through the
 * services.
 */
#include "main/input_texts.h"

namespace ov::app {

bool wayland_without_x11(const Services& services) {
  if (!services.env)
    return false;
  // An unset variable counts the same as an empty one. DISPLAY=":0" beside
  // WAYLAND_DISPLAY="wayland-0" gives false, as XWayland is there.
  auto value = [&](const char* name) { return services.env(name).value_or(""); };
  return value("DISPLAY").empty() &&
         (!value("WAYLAND_DISPLAY").empty() || value("XDG_SESSION_TYPE") == "wayland");
}

std::string_view connected_body_key(InputRoute route, bool allowed) {
  // Tested first, so a portal still without consent never gets the "blocked" text.
  if (route == InputRoute::portal)
    return allowed ? "notify.connected.body" : "notify.connected.body.portal";
  if (!allowed)
    return "notify.connected.body.blocked";
  return route == InputRoute::xwayland ? "notify.connected.body.xwayland" : "notify.connected.body";
}

std::string_view input_advice_key(InputRoute route, bool wayland_without_x11) {
  switch (route) {
    case InputRoute::portal:
      return "permissions.access.portal.idle";
    case InputRoute::xwayland:
      return "permissions.access.xwayland";
    case InputRoute::x11:
    case InputRoute::none:
      break;
  }
  return wayland_without_x11 ? "fallback.input" : "fallback.input.xtest";
}

}  // namespace ov::app
