#include "shell_gtk/display_loss.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace ov::shell::gtk {
namespace {

std::recursive_mutex watch_mutex;
std::function<void()> on_lost;  // under watch_mutex
unsigned current_watch = 0;     // under watch_mutex
// Set once, on the main thread, before any connection can break; read by Xlib's threads.
std::atomic<Display*> toolkit_display{nullptr};
std::atomic<XIOErrorHandler> replaced{nullptr};
// A chain that leads back here (two handlers that each replaced the other) ends on this
// thread's second visit.
thread_local bool chaining = false;

int on_io_error(Display* display);

// GDK's handler and Xlib's default end the process, which is what this one exists to prevent;
// any other one (the input backend's) decides about its own connections and passes on the rest.
bool worth_chaining(XIOErrorHandler handler) {
  if (handler == nullptr || handler == on_io_error)
    return false;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(handler), &info) == 0 || info.dli_fname == nullptr)
    return true;
  return std::strstr(info.dli_fname, "libgdk-3") == nullptr &&
         std::strstr(info.dli_fname, "libX11.so") == nullptr;
}

int on_io_error(Display* display) {
  XIOErrorHandler previous = replaced.load();
  if (display != toolkit_display.load() && worth_chaining(previous) && !chaining) {
    chaining = true;
    const int answer = previous(display);
    chaining = false;
    return answer;
  }
  // The toolkit's connections (GDK's, or one a library of the web view opened to the same
  // server) break together; each thread that meets the loss tells the watcher and then waits
  // here, since returning would let Xlib end the process at once.
  {
    std::lock_guard lock(watch_mutex);
    if (on_lost)
      on_lost();
  }
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

unsigned watch_display_loss(std::function<void()> lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return 0;
  unsigned id = 0;
  {
    std::lock_guard lock(watch_mutex);
    on_lost = std::move(lost);
    id = ++current_watch;
  }
  toolkit_display = gdk_x11_display_get_xdisplay(display);
  XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error)
    replaced = previous;
  return id;
}

void stop_watching_display_loss(unsigned id) {
  std::lock_guard lock(watch_mutex);
  if (id != 0 && id == current_watch)
    on_lost = nullptr;
}

}  // namespace ov::shell::gtk
