// The input backend of this machine, chosen once at start: in a Wayland session whose session
// bus offers the RemoteDesktop portal, the portal one (it reaches every window, once the
// person allowed it in the desktop's dialog); else the X11 one (XTest and XKB) when a display
// is there and offers XTest (in a Wayland session that is XWayland, which reaches only X11
// windows); else the recording one, which posts nowhere and keeps what it would have posted
// (tests, and a machine without a usable display).
//
//   auto backend = ov::make_input_backend(ov::InputBackendEnvironment::from_process(), std::cerr,
//                                         ov::linked_wayland_input());  // or the module
//   ov::install_input_backend(backend);  // is_input_allowed and the layout hooks use it
//   // hand *backend.poster to the input thread's Injector
//
// Threads: the poster belongs to the input thread from the moment that thread starts; the
// input sources to the main thread (the keyboard-layout calls hop there); the permission may
// be asked from any thread (the watcher asks it once a second).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/result.h"
#include "portal/session_control.h"
#include "ports/event_permission.h"
#include "ports/event_poster.h"
#include "ports/input_sources.h"
#include "ports/recording_event_poster.h"

namespace ov {

// What the choice depends on: the process's DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE and
// XDG_CURRENT_DESKTOP, and the session bus (`session_bus` empty: the process's own).
struct InputBackendEnvironment {
  std::string display;
  std::string wayland_display;
  std::string session_type;
  std::string current_desktop;
  std::string session_bus;

  bool wayland() const { return !wayland_display.empty() || session_type == "wayland"; }

  static InputBackendEnvironment from_process();
};

enum class InputBackendKind { x11, portal, recording };

struct InputBackend {
  InputBackendKind kind = InputBackendKind::recording;
  InputRoute route = InputRoute::none;
  // The portal's session (the portal backend only); it outlives the poster and permission
  // that use it.
  std::unique_ptr<portal::SessionControl> portal;
  std::unique_ptr<EventPoster> poster;
  // The poster when it is the recording one (its events can be printed), else null.
  RecordingEventPoster* recorder = nullptr;
  std::unique_ptr<InputSources> sources;
  std::unique_ptr<EventPermission> permission;
};

class WaylandInput;

// Where the Wayland parts of the backend come from (wayland_input.h): linked into the program,
// or loaded from a module (wayland_module.h). Asked only in a Wayland session, at most once.
using WaylandInputSource = std::function<Result<const WaylandInput*>()>;

// In a Wayland session, the portal backend when `wayland` gives the Wayland parts and the bus
// offers RemoteDesktop. Otherwise X11 when `env.display` names a display that opens and offers
// XTest; otherwise the recording backend, and one line on `notices` says why when a display
// was expected: a Wayland session without XWayland, a display that does not open, or one
// without XTest. Wayland parts that cannot be had are said in a line of their own. The
// recording backend's permission is not granted (nothing reaches a desktop) and its input
// sources are a single US English layout. In a Wayland session the layouts are the desktop's
// own where it keeps them (XKB on XWayland holds only a copy of them, which selecting does not
// change for Wayland windows).
InputBackend make_input_backend(const InputBackendEnvironment& env, std::ostream& notices,
                                const WaylandInputSource& wayland);

// The recording backend on its own (tests, and the link host when asked for it); its
// permission is granted, as the recorder posts everything it is given.
InputBackend make_recording_input_backend();

// Makes the backend's permission, input sources and route the process's (system_event_permission,
// system_input_sources) before the permission watcher or a layout call runs. The backend must
// then live until the process ends.
void install_input_backend(InputBackend& backend);

}  // namespace ov
