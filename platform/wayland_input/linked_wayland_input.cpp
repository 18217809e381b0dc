/*
 * Supplies the Wayland side of the input backend over GDBus: a portal session with its event
 * poster and permission, and the desktop's own input sources. Each method opens the session bus
 * when it needs it and gives its reference back before returning. The object holds no state, so
 * one constant instance serves all callers, directly or through the source function.
 */
#include "wayland_input/linked_wayland_input.h"

#include "dbus/bus_connection.h"
#include "desktop_layouts/desktop_input_sources.h"
#include "portal/portal_event_poster.h"
#include "portal/portal_permission.h"
#include "portal/remote_desktop.h"

namespace ov {

namespace {

class DesktopWaylandInput final : public WaylandInput {
 public:
  std::optional<PortalParts> portal(const InputBackendEnvironment& env, std::ostream& notices,
                                    std::function<std::string()> current_layout) const override {
    auto bus = dbus::open_bus(env.session_bus, G_BUS_TYPE_SESSION);
    if (!bus)
      return std::nullopt;
    // No version means no portal to talk to, so the caller gets no parts and the connection is
    // given back.
    const auto version = portal::remote_desktop_version(*bus);
    if (!version) {
      g_object_unref(*bus);
      return std::nullopt;
    }
    auto session = std::make_unique<portal::RemoteDesktopSession>(*bus, *version, notices);
    g_object_unref(*bus);
    notices << "orvanel: phone input goes through the desktop's RemoteDesktop portal once the "
               "desktop's dialog allowed it"
            << std::endl;
    const portal::Desktop desktop = portal::desktop_from(env.current_desktop);
    PortalParts parts;
    // GTK and IBus, GNOME's input method, take Ctrl+Shift+U and a code point; elsewhere the
    // same keys may be a shortcut or type the letters themselves.
    parts.poster = std::make_unique<portal::PortalEventPoster>(
        *session, portal::PosterOptions{desktop, std::move(current_layout),
                                        desktop == portal::Desktop::gnome});
    parts.permission = std::make_unique<portal::PortalPermission>(*session);
    // The poster and the permission were built on *session. Moving the unique_ptr leaves the
    // session itself in place, so what they refer to stays valid.
    parts.session = std::move(session);
    return parts;
  }

  std::unique_ptr<InputSources> desktop_input_sources(
      const InputBackendEnvironment& env) const override {
    // Only KDE's layouts need the bus.
    if (env.current_desktop.find("KDE") == std::string::npos)
      return desktop_layouts::make_desktop_input_sources(env.current_desktop, nullptr);
    auto bus = dbus::open_bus(env.session_bus, G_BUS_TYPE_SESSION);
    // A bus that does not open is no failure here: the sources are still made, with a null
    // connection.
    GDBusConnection* connection = bus ? *bus : nullptr;
    auto sources = desktop_layouts::make_desktop_input_sources(env.current_desktop, connection);
    if (connection != nullptr)
      g_object_unref(connection);
    return sources;
  }
};

}  // namespace

const WaylandInput& desktop_wayland_input() {
  static const DesktopWaylandInput input;
  return input;
}

WaylandInputSource linked_wayland_input() {
  // The parts are linked in, so there is nothing to load and the result is never an error.
  return []() -> Result<const WaylandInput*> { return &desktop_wayland_input(); };
}

}  // namespace ov
