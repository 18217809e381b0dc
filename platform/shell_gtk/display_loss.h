// What happens when the X server goes away (a logout, a crashed or ended server).
//
// GDK's own handler ends the process on the spot, so phones would get no goodbye. Instead the
// shell is told once, on the thread that met the broken connection first, inside Xlib: Xlib ends
// the process as soon as that call returns, so `lost` must end it itself (after the program's
// quit). The input backend's own connections are handled by the backend before this is asked.
#pragma once

#include <functional>

namespace ov::shell::gtk {

// Call after GTK has opened its display. Without an X11 display (Wayland) this does nothing.
void watch_display_loss(std::function<void()> lost);

}  // namespace ov::shell::gtk
