#include "x11/x11_connection.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "x11/x11_library.h"

namespace ov::x11 {

namespace {

// The connections this module opened: their protocol errors are its own to ignore (a request
// that fails changes nothing), while errors on anyone else's connection go to the handler that
// was installed before (the toolkit's).
std::mutex own_mutex;
std::vector<Display*> own_displays;
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

bool is_own(Display* display) {
  std::lock_guard lock(own_mutex);
  return std::find(own_displays.begin(), own_displays.end(), display) != own_displays.end();
}

int on_protocol_error(Display* display, XErrorEvent* error) {
  if (is_own(display))
    return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

// Xlib's own handler ends the process when any connection breaks; for this module's
// connections the exit handler below marks the connection lost instead.
int on_io_error(Display* display) {
  if (!is_own(display) && previous_io_handler != nullptr)
    return previous_io_handler(display);
  return 0;
}

// Xlib calls this after its I/O error handler; returning (instead of exiting) leaves the
// connection marked broken, and later requests on it are dropped.
void on_connection_lost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void init_xlib_threads() {
  if (!load_library())
    return;
  static std::once_flag once;
  std::call_once(once, [] {
    xlib().XInitThreads();
    previous_handler = xlib().XSetErrorHandler(on_protocol_error);
    previous_io_handler = xlib().XSetIOErrorHandler(on_io_error);
  });
}

Result<Connection> Connection::open(const std::string& display_name) {
  if (auto loaded = load_library(); !loaded)
    return loaded.error();
  init_xlib_threads();
  Display* display = xlib().XOpenDisplay(display_name.c_str());
  if (display == nullptr)
    return fail("cannot open X display " + display_name);
  return Connection(display, display_name);
}

Connection::Connection(_XDisplay* display, std::string name)
    : display_(display), name_(std::move(name)), state_(std::make_unique<State>()) {
  {
    std::lock_guard lock(own_mutex);
    own_displays.push_back(display_);
  }
  xlib().XSetIOErrorExitHandler(display_, on_connection_lost, &state_->lost);
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      name_(std::move(other.name_)),
      state_(std::move(other.state_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection gone(std::move(*this));
    display_ = std::exchange(other.display_, nullptr);
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (display_ == nullptr)
    return;
  xlib().XCloseDisplay(display_);
  std::lock_guard lock(own_mutex);
  own_displays.erase(std::remove(own_displays.begin(), own_displays.end(), display_),
                     own_displays.end());
}

bool Connection::has_xtest() const {
  if (!alive())
    return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return xlib().XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == True;
}

}  // namespace ov::x11
