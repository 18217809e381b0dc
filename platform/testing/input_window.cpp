/*
 * Opens an X window as large as the screen and records the input it receives for tests to wait on.
 * The constructor maps and focuses the window before it starts the reader thread, which from then
 * on takes events off the connection and appends them to events_ under mutex_. The waiting methods
 * sleep on arrived_, and seen_ marks how far wait_for has looked. query_devices stands apart and
 * asks the server over a connection of its own.
 */
#include "testing/input_window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace ov::testing {

namespace {

// The symbol the server's keyboard map gives the key in the event's state (modifiers and
// group), with the map read now, as toolkits do that read it again after every change.
// Xlib's own copy, which XLookupString uses, can miss changes that come in quick succession.
unsigned long typed_symbol(Display* d, unsigned code, unsigned state) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr)
    return NoSymbol;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), state, &consumed, &sym);
  XkbFreeKeyboard(xkb, 0, True);
  return sym;
}

}  // namespace

InputWindow::InputWindow(const std::string& display_name) {
  XInitThreads();
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr)
    return;
  Display* d = display_;
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen),
                                       DisplayHeight(d, screen), 0, 0, 0);
  XSelectInput(d, w,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask);
  XMapWindow(d, w);
  XEvent ev;
  // The server refuses the focus to a window that is not yet viewable, so the focus call has to
  // come after MapNotify.
  do {
    XNextEvent(d, &ev);
  } while (ev.type != MapNotify);
  // No window manager runs: the focus is set by hand and stays.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  window_ = w;
  reader_ = std::thread([this] { read_events(); });
}

InputWindow::~InputWindow() {
  // The reader uses the connection, so it must have ended before the display is closed.
  stopping_ = true;
  if (reader_.joinable())
    reader_.join();
  if (display_ != nullptr)
    XCloseDisplay(display_);
}

void InputWindow::read_events() {
  Display* d = display_;
  while (!stopping_) {
    // XNextEvent would block on an empty queue and the thread could not notice stopping_, so it
    // polls for 20 ms at a time instead.
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    WindowEvent e;
    e.received = std::chrono::steady_clock::now();
    switch (ev.type) {
      case KeyPress:
      case KeyRelease: {
        e.kind = ev.type == KeyPress ? WindowEvent::Kind::key_press
                                     : WindowEvent::Kind::key_release;
        e.key_code = ev.xkey.keycode;
        e.state = ev.xkey.state;
        e.x = ev.xkey.x_root;
        e.y = ev.xkey.y_root;
        e.keysym = typed_symbol(d, ev.xkey.keycode, ev.xkey.state);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        e.kind = ev.type == ButtonPress ? WindowEvent::Kind::button_press
                                        : WindowEvent::Kind::button_release;
        e.button = ev.xbutton.button;
        e.state = ev.xbutton.state;
        e.x = ev.xbutton.x_root;
        e.y = ev.xbutton.y_root;
        break;
      case MotionNotify:
        e.kind = WindowEvent::Kind::motion;
        e.state = ev.xmotion.state;
        e.x = ev.xmotion.x_root;
        e.y = ev.xmotion.y_root;
        break;
      default:
        // This continues the while loop: other events, such as the structure notices selected at
        // setup, are not stored.
        continue;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    arrived_.notify_all();
  }
}

std::vector<WindowEvent> InputWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void InputWindow::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  // seen_ is an index into events_, so it must go back to 0 too, or wait_for would skip new
  // events.
  seen_ = 0;
}

std::optional<WindowEvent> InputWindow::wait_for(
    const std::function<bool(const WindowEvent&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (; seen_ < events_.size(); ++seen_) {
      // An event is offered once: after a wait for a release, the motions before it are passed for
      // later waits too. The match runs under mutex_, so it must not call this window's methods
      // that lock it.
      if (match(events_[seen_]))
        return events_[seen_++];
    }
    // After a timeout with events not yet looked at, the loop goes round again, so one that came
    // just at the deadline still counts.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && seen_ == events_.size())
      return std::nullopt;
  }
}

bool InputWindow::wait_count(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Counts what is kept since the last clear(), including events wait_for has already passed, and
  // leaves seen_ alone.
  return arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

std::optional<DeviceState> query_devices(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr)
    return std::nullopt;
  DeviceState state;
  char keys[32];
  XQueryKeymap(d, keys);
  // The map has one bit for each key code, lowest bit first: code 38 is bit 6 of byte 4.
  for (unsigned code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8)))
      state.keys_down.push_back(code);
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &state.pointer_x, &state.pointer_y, &wx,
                &wy, &state.pointer_mask);
  XCloseDisplay(d);
  return state;
}

}  // namespace ov::testing
