// What happens when the X server goes away (a logout, a crashed or ended server).
//
// GDK's own handler ends the process on the spot, so phones would get no goodbye. Instead this
// module's X I/O error handler tells the watcher, and never returns: Xlib ends the process as
// soon as the handler returns, so the watcher ends it itself (after the program's quit).
//
// Thread contract: Xlib calls the handler on whichever thread met the broken connection first,
// inside Xlib: GDK's main thread, or another thread with a connection of its own (a library of
// the web view). `lost` is called there, every time a thread meets the loss, so it must be
// idempotent; off the main thread it may only set atomics and wake waiters (no toolkit calls,
// no plain writes that the main thread reads). It is called under this module's lock (which a
// call from within `lost` on the same thread may take again), and `stop_watching_display_loss`
// takes it too: once that returns, `lost` is never called again.
//
// Chaining: a connection other than GDK's goes to the handler this one replaced (the input
// backend's, when it was installed first), unless that one would end the process (GDK's or
// Xlib's default); so the order in which the two are installed does not matter.
#pragma once

#include <functional>

namespace ov::shell::gtk {

// Call after GTK has opened its display; a later call replaces `lost`. Answers the watch's id,
// 0 without an X11 display (Wayland), where this does nothing.
unsigned watch_display_loss(std::function<void()> lost);
// Drops `lost` of the watch `id` unless a later watch replaced it; waits for a call in
// progress on another thread.
void stop_watching_display_loss(unsigned id);

}  // namespace ov::shell::gtk
