#include "shell_gtk/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace ov::shell::gtk {
namespace {

// Replaced by each shell that runs (tests run several in one process); read by Xlib from any
// thread once the display is gone.
std::function<void()> on_lost;
std::atomic<bool> lost_once{false};

// Every connection that reaches this handler is the toolkit's: GDK's own, or one that a library
// of the web view opened to the same server (the input backend's connections never come here).
// They break together, on whichever thread notices first; that one ends the process, the others
// wait for it, since returning would let Xlib end it at once.
int on_io_error(Display*) {
  if (!lost_once.exchange(true) && on_lost) on_lost();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void watch_display_loss(std::function<void()> lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  on_lost = std::move(lost);
  XSetIOErrorHandler(on_io_error);
}

}  // namespace ov::shell::gtk
