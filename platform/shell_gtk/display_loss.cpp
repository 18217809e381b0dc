#include "shell_gtk/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace ov::shell::gtk {
namespace {

Display* toolkit_display = nullptr;
XIOErrorHandler previous_handler = nullptr;
std::function<void()>* on_lost = nullptr;

int on_io_error(Display* display) {
  if (display == toolkit_display && on_lost != nullptr) (*on_lost)();
  return previous_handler ? previous_handler(display) : 0;
}

}  // namespace

void watch_display_loss(std::function<void()> lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  toolkit_display = gdk_x11_display_get_xdisplay(display);
  // Set once for the life of the process; Xlib may call it from any thread.
  on_lost = new std::function<void()>(std::move(lost));
  previous_handler = XSetIOErrorHandler(on_io_error);
}

}  // namespace ov::shell::gtk
