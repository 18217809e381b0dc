// The parts of the input backend that only a Wayland session needs, all of them on GLib (GDBus,
// GSettings): the RemoteDesktop portal's session, poster and permission, and the keyboard
// layouts GNOME and KDE keep themselves. The program links them in (wayland_input/); the link
// host loads them from a module beside it (wayland_module.h), so that in an X11 session, or
// with no display, GLib and what it pulls in are never loaded.
//
// Across the module's edge go only these interfaces and standard types: both sides are built
// from the same tree by the same compiler, and the module is never unloaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "input_backend/input_backend.h"
#include "portal/session_control.h"
#include "ports/event_permission.h"
#include "ports/event_poster.h"
#include "ports/input_sources.h"

namespace ov {

// The portal backend's parts; the poster and permission use the session.
struct PortalParts {
  std::unique_ptr<portal::SessionControl> session;
  std::unique_ptr<EventPoster> poster;
  std::unique_ptr<EventPermission> permission;
};

class WaylandInput {
 public:
  virtual ~WaylandInput() = default;
  // The portal's parts when the session bus (`env.session_bus`, empty: the process's own)
  // offers RemoteDesktop, with one line on `notices`; none, and nothing said, otherwise.
  // `current_layout` answers the id of the layout text is typed in (any thread).
  virtual std::optional<PortalParts> portal(const InputBackendEnvironment& env,
                                            std::ostream& notices,
                                            std::function<std::string()> current_layout) const = 0;
  // The layouts the desktop keeps itself (GNOME's input-source settings, KDE's keyboard
  // service), null for other desktops or where they are not there.
  virtual std::unique_ptr<InputSources> desktop_input_sources(
      const InputBackendEnvironment& env) const = 0;
};

// The module's one exported function: its WaylandInput when `interface_version` is the one it
// was built with, else null (a module left from another build).
inline constexpr const char* kWaylandInputEntry = "orvanel_wayland_input";
inline constexpr int kWaylandInputInterface = 1;
using WaylandInputEntry = const WaylandInput* (*)(int interface_version);

}  // namespace ov
