/*
 * Tries the ways to post input in order of reach and returns the first that works: portal, then
 * X11, then a recorder. Each step that fails falls through to the next or returns the recorder, so
 * the caller gets a complete backend with poster, sources and permission in every case. `wayland`
 * stays null outside a Wayland session or when its parts cannot be had, and the later steps and
 * notices depend on that. Nothing takes effect for the process until install_input_backend() runs.
 */
#include "input_backend/input_backend.h"

#include <cstdlib>

#include "input_backend/wayland_input.h"
#include "x11/x11_connection.h"
#include "x11/x11_event_poster.h"
#include "x11/x11_permission.h"
#include "x11/xkb_input_sources.h"

namespace ov {

namespace {

// An unset variable and an empty one both give "", so the checks on the environment need only
// empty().
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

InputBackend recording_backend(bool granted) {
  InputBackend b;
  b.kind = InputBackendKind::recording;
  auto poster = std::make_unique<RecordingEventPoster>();
  // Taken before the move; the pointer stays good because moving a unique_ptr leaves the object
  // where it is.
  b.recorder = poster.get();
  b.poster = std::move(poster);
  b.sources = std::make_unique<MemoryInputSources>(
      std::vector<InputSource>{
          InputSource{"us", kKeyboardInputSourceCategory, true, {"en"}, "English (US)"}},
      0);
  b.permission = std::make_unique<FlagEventPermission>(granted);
  return b;
}

constexpr const char* kRecordedNotice = "; phone input is recorded, not posted";

// The portal backend when the session bus offers RemoteDesktop. Its layouts are the desktop's
// own (GNOME's settings, KDE's keyboard service), else XWayland's when there is a display, else
// the single US layout; text is typed in the layout the main thread last published.
std::optional<InputBackend> portal_backend(const WaylandInput& wayland,
                                           const InputBackendEnvironment& env,
                                           std::ostream& notices) {
  auto parts = wayland.portal(env, notices, [] { return published_keyboard_source_id(); });
  if (!parts)
    return std::nullopt;
  // Starts from the recorder for its US layout, which stays as the sources if neither step below
  // finds better ones.
  InputBackend b = recording_backend(false);
  b.kind = InputBackendKind::portal;
  b.route = InputRoute::portal;
  // Must be cleared, since replacing the poster below destroys the recorder it points to.
  b.recorder = nullptr;
  b.portal = std::move(parts->session);
  b.poster = std::move(parts->poster);
  b.permission = std::move(parts->permission);
  if (!env.display.empty()) {
    // A display that does not open is passed over without a notice, as the portal can post without
    // it.
    if (auto layouts = x11::Connection::open(env.display))
      b.sources = std::make_unique<x11::XkbInputSources>(std::move(layouts).value());
  }
  // Comes last so that the desktop's own layouts win over XWayland's.
  if (auto own = wayland.desktop_input_sources(env))
    b.sources = std::move(own);
  return b;
}

}  // namespace

InputBackendEnvironment InputBackendEnvironment::from_process() {
  return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
          variable("XDG_CURRENT_DESKTOP"), ""};
}

InputBackend make_input_backend(const InputBackendEnvironment& env, std::ostream& notices,
                                const WaylandInputSource& wayland_source) {
  // The portal reaches every window of a Wayland session; XWayland's XTest only X11 ones.
  const WaylandInput* wayland = nullptr;
  if (env.wayland()) {
    // A failed load is reported but does not end the choice: X11 may still work.
    if (auto loaded = wayland_source()) {
      wayland = *loaded;
    } else {
      notices << "orvanel: " << loaded.error().text
              << "; the RemoteDesktop portal and the desktop's own keyboard layouts are not used"
              << std::endl;
    }
    if (wayland != nullptr) {
      if (auto portal = portal_backend(*wayland, env, notices))
        return std::move(*portal);
    }
  }
  // Without a display in a session that is not Wayland, no input was expected, so the recorder is
  // returned without a word.
  if (env.display.empty()) {
    if (env.wayland()) {
      notices << "orvanel: this Wayland session offers "
              << (wayland != nullptr ? "neither XWayland nor a RemoteDesktop portal"
                                     : "no XWayland")
              << ", so nothing can post input (log in to an Xorg session, or to a desktop with the "
                 "portal such as GNOME or KDE Plasma)"
              << kRecordedNotice << std::endl;
    }
    return recording_backend(false);
  }
  auto posting = x11::Connection::open(env.display);
  if (!posting) {
    notices << "orvanel: " << posting.error().text << kRecordedNotice << std::endl;
    return recording_backend(false);
  }
  // A second connection to the same display: the poster is used on the input thread and the
  // sources on the main thread, so each owns one.
  auto layouts = x11::Connection::open(env.display);
  if (!layouts) {
    notices << "orvanel: " << layouts.error().text << kRecordedNotice << std::endl;
    return recording_backend(false);
  }
  // Checked while `posting` still holds the connection, which is moved into the poster below.
  if (!posting->has_xtest()) {
    // ssh -X gives untrusted clients no XTest; some Xvnc and xrdp servers are built without it.
    notices << "orvanel: the X display " << env.display
            << " offers no XTest (as through ssh -X, or on an Xvnc or xrdp server without it)"
            << kRecordedNotice << std::endl;
    return recording_backend(false);
  }
  InputBackend b;
  b.kind = InputBackendKind::x11;
  // XTest on the XWayland server of a Wayland session reaches only its X11 windows.
  b.route = env.wayland() ? InputRoute::xwayland : InputRoute::x11;
  // With `wayland` null, the notice above already said that the portal is not used, so this one
  // leaves that clause out.
  if (b.route == InputRoute::xwayland) {
    notices << "orvanel: "
            << (wayland != nullptr ? "this Wayland session offers no RemoteDesktop portal; " : "")
            << "phone input reaches only X11 (XWayland) windows (log in to an Xorg session, or to "
               "a desktop with the portal such as GNOME or KDE Plasma, to reach every window)"
            << std::endl;
  }
  b.poster = std::make_unique<x11::X11EventPoster>(std::move(posting).value());
  b.sources = std::make_unique<x11::XkbInputSources>(std::move(layouts).value());
  // As with the portal, the desktop's own layouts replace XWayland's when they can be had.
  if (wayland != nullptr) {
    if (auto own = wayland->desktop_input_sources(env))
      b.sources = std::move(own);
  }
  // Gets the display's name, not one of the two connections, which belong to the poster and the
  // sources by now.
  b.permission = std::make_unique<x11::X11EventPermission>(env.display);
  return b;
}

InputBackend make_recording_input_backend() {
  return recording_backend(true);
}

// Hands over bare pointers while `backend` keeps the ownership. The poster is not installed here;
// the caller passes it to the input thread.
void install_input_backend(InputBackend& backend) {
  install_system_event_permission(backend.permission.get());
  install_system_input_sources(backend.sources.get());
  install_system_input_route(backend.route);
}

}  // namespace ov
