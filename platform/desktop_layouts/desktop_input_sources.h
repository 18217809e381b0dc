// The keyboard layouts of a Wayland desktop, where XKB on XWayland is not the desktop's own
// list: GNOME's input-source settings, or KDE's keyboard service.
#pragma once

#include <memory>
#include <string>

#include "ports/input_sources.h"

typedef struct _GDBusConnection GDBusConnection;

namespace ov::desktop_layouts {

// By XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", "KDE"): GNOME's settings when their schema is
// installed, KDE's service when it is on `session_bus`; null for other desktops, or when what
// the desktop keeps its layouts in is not there.
std::unique_ptr<InputSources> make_desktop_input_sources(const std::string& current_desktop,
                                                         GDBusConnection* session_bus);

}  // namespace ov::desktop_layouts
