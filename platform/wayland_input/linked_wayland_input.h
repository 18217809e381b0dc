// The Wayland parts of the input backend (input_backend/wayland_input.h) on GDBus and
// GSettings: the RemoteDesktop portal (portal/) and the desktop's own layouts
// (desktop_layouts/). The program links them, as it has GLib anyway; the link host loads the
// same code as a module (module_entry.cpp).
#pragma once

#include "input_backend/input_backend.h"
#include "input_backend/wayland_input.h"

namespace ov {

const WaylandInput& desktop_wayland_input();

// desktop_wayland_input() as the source make_input_backend asks.
WaylandInputSource linked_wayland_input();

}  // namespace ov
