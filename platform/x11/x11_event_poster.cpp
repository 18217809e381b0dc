#include "x11/x11_event_poster.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "x11/key_positions.h"
#include "x11/x11_library.h"

namespace ov::x11 {

namespace {

constexpr unsigned kLeftButton = 1, kMiddleButton = 2, kRightButton = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
constexpr std::uint8_t kLeftShiftPosition = 50;

int to_pixel(double v) {
  if (std::isnan(v))
    return 0;
  return static_cast<int>(std::clamp(std::round(v), -32768.0, 32767.0));
}

bool is_mouse_down(std::uint32_t type) {
  return type == event_type::kLeftMouseDown || type == event_type::kRightMouseDown ||
         type == event_type::kOtherMouseDown;
}

bool is_move(std::uint32_t type) {
  return type == event_type::kMouseMoved || type == event_type::kLeftMouseDragged ||
         type == event_type::kRightMouseDragged || type == event_type::kOtherMouseDragged;
}

bool is_mouse_up(std::uint32_t type) {
  return type == event_type::kLeftMouseUp || type == event_type::kRightMouseUp ||
         type == event_type::kOtherMouseUp;
}

unsigned x_button(std::uint32_t button) {
  switch (button) {
    case 1:
      return kRightButton;
    case 2:
      return kMiddleButton;
    default:
      return kLeftButton;
  }
}

// The server's keyboard map and state, read once for a whole text.
class LayoutKeys {
 public:
  explicit LayoutKeys(Display* display)
      : xkb_(xlib().XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
    xlib().XkbGetState(display, XkbUseCoreKbd, &state_);
  }
  ~LayoutKeys() {
    if (xkb_ != nullptr)
      xlib().XkbFreeKeyboard(xkb_, 0, True);
  }
  LayoutKeys(const LayoutKeys&) = delete;
  LayoutKeys& operator=(const LayoutKeys&) = delete;

  // `skip`: the spare key codes, whose bindings are lent, not the layout's.
  // The key of the current layout that types `symbol` (or its character), with Shift or
  // without, in the current group and lock state; none when the layout has no such key.
  std::optional<X11EventPoster::LayoutKey> find(KeySym symbol, char32_t character,
                                const std::vector<std::uint8_t>& skip) const {
    if (xkb_ == nullptr)
      return std::nullopt;
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
      if (std::find(skip.begin(), skip.end(), code) != skip.end())
        continue;
      for (bool shift : {false, true}) {
        const unsigned mods = state_.locked_mods | (shift ? ShiftMask : 0u);
        unsigned consumed = 0;
        KeySym typed = NoSymbol;
        if (!xlib().XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(code),
                                 XkbBuildCoreState(mods, state_.group), &consumed, &typed) ||
            typed == NoSymbol) {
          continue;
        }
        if (typed == symbol || xlib().xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(typed)) == character)
          return X11EventPoster::LayoutKey{static_cast<std::uint8_t>(code), shift};
      }
    }
    return std::nullopt;
  }

 private:
  XkbDescPtr xkb_;
  XkbStateRec state_{};
};

}  // namespace

X11EventPoster::X11EventPoster(Connection connection, SteadyClock clock)
    : connection_(std::move(connection)), spare_(connection_.display(), clock), clock_(clock) {
  Display* d = connection_.display();
  int errors = 0;
  if (connection_.alive() && xlib().XRRQueryExtension(d, &randr_events_, &errors) == True) {
    xlib().XRRSelectInput(d, DefaultRootWindow(d),
                          RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                              RROutputChangeNotifyMask);
  } else {
    randr_events_ = -1;
  }
}

X11EventPoster::~X11EventPoster() {
  release_all();
}

std::unique_ptr<SystemEvent> X11EventPoster::make_key_event(std::uint16_t key_code,
                                                            bool key_down) {
  return PlainEvent::key(key_code, key_down);
}

std::unique_ptr<SystemEvent> X11EventPoster::make_mouse_event(std::uint32_t type, Point at,
                                                              std::uint32_t button) {
  return PlainEvent::mouse(type, at, button);
}

std::unique_ptr<SystemEvent> X11EventPoster::make_line_scroll_event(std::int32_t wheel1,
                                                                    std::int32_t wheel2,
                                                                    std::int32_t) {
  return PlainEvent::line_scroll(wheel1, wheel2);
}

std::unique_ptr<SystemEvent> X11EventPoster::make_media_key_event(const MediaKeyEvent& m) {
  return PlainEvent::media_key(m);
}

void X11EventPoster::post(SystemEvent& event) {
  if (!connection_.alive())
    return;
  // Only events made by this poster reach here.
  const Event& e = static_cast<Event&>(event);
  // Keys go by position and need neither the mapping nor the displays at once: what has
  // arrived is taken with the next read, and a key press costs no extra system call. A mouse
  // event needs the screen as it is now, but the injector asks for the displays before a move
  // (and for the pointer before a click after a pause): their read serves the post as well.
  drain_events(e.kind == Event::Kind::mouse && !socket_read_);
  socket_read_ = false;
  spare_.restore_idle(held_keys_);
  switch (e.kind) {
    case Event::Kind::key:
      sync_modifiers(e.flags);
      post_key(e);
      break;
    case Event::Kind::mouse:
      sync_modifiers(e.flags);
      post_mouse(e);
      break;
    case Event::Kind::scroll:
      sync_modifiers(e.flags);
      post_scroll(e);
      break;
    case Event::Kind::media:
      // Its flags are the media key's state, not modifiers.
      post_media(e);
      break;
  }
  // Xlib's flush also reads what the server has sent by now.
  xlib().XFlush(connection_.display());
  flushed_at_ = clock_();
}

void X11EventPoster::drain_events(bool read_socket) {
  // Keyboard-mapping changes (the spare keys' included) reach every client; they are taken off
  // the queue here, keeping Xlib's copy of the mapping current. RandR's changes make the kept
  // displays and pointer stale (a smaller screen may have moved the pointer). Reading what
  // has arrived on the socket is one read without waiting, not a round trip.
  Display* d = connection_.display();
  socket_read_ = socket_read_ || read_socket;
  while (xlib().XEventsQueued(d, read_socket ? QueuedAfterReading : QueuedAlready) > 0) {
    XEvent ev;
    xlib().XNextEvent(d, &ev);
    if (ev.type == MappingNotify) {
      xlib().XRefreshKeyboardMapping(&ev.xmapping);
    } else if (randr_events_ >= 0 && (ev.type == randr_events_ + RRScreenChangeNotify ||
                                      ev.type == randr_events_ + RRNotify)) {
      xlib().XRRUpdateConfiguration(&ev);
      displays_.reset();
      pointer_.reset();
    }
  }
}

bool X11EventPoster::fresh(std::chrono::steady_clock::time_point read_at) const {
  return clock_() - read_at < kFreshFor;
}

void X11EventPoster::press_key(std::uint8_t code, bool down) {
  xlib().XTestFakeKeyEvent(connection_.display(), code, down ? True : False, CurrentTime);
  if (down)
    held_keys_.insert(code);
  else
    held_keys_.erase(code);
}

void X11EventPoster::press_button(unsigned button, bool down) {
  xlib().XTestFakeButtonEvent(connection_.display(), button, down ? True : False, CurrentTime);
  if (down)
    held_buttons_.insert(button);
  else
    held_buttons_.erase(button);
}

void X11EventPoster::sync_modifiers(std::uint64_t flags) {
  const std::uint8_t wanted = held_modifier_keys(flags);
  for (int i = 0; i < kModifierKeys; ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    if ((wanted & bit) == (held_modifiers_ & bit))
      continue;
    if (auto code = x_key_code(kModifierKeyCodes[i]))
      press_key(*code, (wanted & bit) != 0);
  }
  held_modifiers_ = wanted;
}

void X11EventPoster::post_key(const Event& e) {
  if (e.text && !e.text->empty()) {
    // The text is typed on the key-down; the key-up that follows it has nothing left to do.
    if (e.type == event_type::kKeyDown)
      type_text(*e.text);
    return;
  }
  // A modifier's own press or release is its flags change, which sync_modifiers made.
  if (e.type == event_type::kFlagsChanged)
    return;
  if (auto code = x_key_code(e.key_code))
    press_key(*code, e.type == event_type::kKeyDown);
}

TextRoom X11EventPoster::text_room(std::u16string_view text) {
  if (!connection_.alive())
    return TextRoom{text.size(), std::nullopt};  // nothing is typed any more
  plan_text(text);
  if (!plan_->text.empty())
    return TextRoom{plan_->text.size(), std::nullopt};
  plan_.reset();
  return TextRoom{0, spare_.free_at()};
}

void X11EventPoster::plan_text(std::u16string_view text) {
  // Every spare key the planned text needs is bound before its first key goes down: a client
  // then reads all the mapping changes before the key events, and one refresh of its copy of
  // the mapping serves the whole plan. The plan ends before the first character that finds
  // every spare code young.
  TextPlan plan;
  const LayoutKeys layout(connection_.display());
  const std::vector<std::uint8_t> spare = spare_.spare_codes();
  std::size_t units = 0;
  for (char32_t c : decode_utf16(text)) {
    const auto symbol =
        static_cast<KeySym>(xlib().xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)));
    if (symbol != NoSymbol) {
      if (auto key = layout.find(symbol, c, spare)) {
        plan.keys.push_back(*key);
      } else if (auto code = spare_.bind(symbol)) {
        plan.keys.push_back(LayoutKey{*code, false});
        plan.spare.push_back(*code);
      } else if (spare_.free_at()) {
        break;
      }
      // Without any spare code the character cannot be typed, and is left out.
    }
    units += c > 0xFFFF ? 2 : 1;
  }
  plan.text = std::u16string(text.substr(0, units));
  plan_ = std::move(plan);
}

void X11EventPoster::type_text(std::u16string_view text) {
  if (!plan_ || plan_->text != text)
    plan_text(text);  // not asked first: what can be typed now
  const TextPlan plan = std::move(*plan_);
  plan_.reset();
  for (const LayoutKey& key : plan.keys)
    tap_symbol_key(key.code, key.shift);
  if (!plan.spare.empty()) {
    // The lent codes' grace starts once the server has passed their key events on.
    xlib().XSync(connection_.display(), False);
    spare_.used(plan.spare);
  }
}

void X11EventPoster::tap_symbol_key(std::uint8_t code, bool shift) {
  KeyCode shift_code = xlib().XKeysymToKeycode(connection_.display(), XK_Shift_L);
  if (shift_code == 0)
    shift_code = kLeftShiftPosition;
  if (shift)
    press_key(shift_code, true);
  press_key(code, true);
  press_key(code, false);
  if (shift)
    press_key(shift_code, false);
}

void X11EventPoster::post_mouse(const Event& e) {
  Display* d = connection_.display();
  const int x = to_pixel(e.at.x), y = to_pixel(e.at.y);
  xlib().XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  // Where the server puts it: it keeps the pointer on the screen.
  const int screen = DefaultScreen(d);
  pointer_ = Point{static_cast<double>(std::clamp(x, 0, DisplayWidth(d, screen) - 1)),
                   static_cast<double>(std::clamp(y, 0, DisplayHeight(d, screen) - 1))};
  // Only a move starts the time in which the next one may start from here: a click goes to
  // where the pointer was found, and the real mouse may move on right after it.
  if (is_move(e.type))
    pointer_moved_at_ = clock_();
  if (is_mouse_down(e.type))
    press_button(x_button(e.button), true);
  else if (is_mouse_up(e.type))
    press_button(x_button(e.button), false);
}

void X11EventPoster::post_scroll(const Event& e) {
  auto clicks = [&](std::int32_t lines, unsigned positive, unsigned negative) {
    const unsigned button = lines > 0 ? positive : negative;
    const std::int64_t count = std::abs(static_cast<std::int64_t>(lines));
    for (std::int64_t i = 0; i < count; ++i) {
      press_button(button, true);
      press_button(button, false);
    }
  };
  // Positive lines scroll up and left, as on the system the wheels' signs come from.
  clicks(e.wheel1, kWheelUp, kWheelDown);
  clicks(e.wheel2, kWheelLeft, kWheelRight);
}

void X11EventPoster::post_media(const Event& e) {
  const auto symbol = media_key_symbol(e.data1 >> 16);
  if (!symbol)
    return;
  const std::int64_t state = e.data1 & 0xFF00;
  if (state != 0xA00 && state != 0xB00)
    return;
  const bool down = state == 0xA00;
  if (!down) {
    // Released on the key code its press went to, also when that was a spare one.
    auto pressed = media_codes_.find(*symbol);
    if (pressed != media_codes_.end()) {
      press_key(pressed->second, false);
      spare_.used({pressed->second});  // a spare code's grace runs from its last key event
      media_codes_.erase(pressed);
    }
    return;
  }
  std::optional<std::uint8_t> code;
  if (KeyCode k = xlib().XKeysymToKeycode(connection_.display(), *symbol); k != 0)
    code = static_cast<std::uint8_t>(k);
  else
    code = spare_.bind(*symbol);
  if (!code)
    return;
  media_codes_[*symbol] = *code;
  press_key(*code, true);
}

std::optional<Point> X11EventPoster::cursor_position() {
  if (!connection_.alive())
    return std::nullopt;
  drain_events(true);
  flushed_at_.reset();
  if (pointer_ && fresh(pointer_moved_at_))
    return pointer_;
  Display* d = connection_.display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!xlib().XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask)) {
    pointer_.reset();
    return std::nullopt;
  }
  return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
}

std::optional<std::vector<DisplayBounds>> X11EventPoster::active_displays(
    std::size_t max_displays) {
  if (!connection_.alive())
    return std::nullopt;
  // In a stream of moves, the read of the last post's flush serves the next move: a change
  // that arrived after it counts from the move after. Asked again, the socket is read.
  if (flushed_at_ && fresh(*flushed_at_)) {
    drain_events(false);
    socket_read_ = true;
  } else {
    drain_events(true);
  }
  flushed_at_.reset();
  if (!displays_ || !fresh(displays_read_at_)) {
    displays_ = read_displays();
    displays_read_at_ = clock_();
  }
  std::vector<DisplayBounds> out = *displays_;
  if (out.size() > max_displays)
    out.resize(max_displays);
  return out;
}

std::vector<DisplayBounds> X11EventPoster::read_displays() {
  Display* d = connection_.display();
  std::vector<DisplayBounds> out;
  int count = 0;
  if (XRRMonitorInfo* monitors = xlib().XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      DisplayBounds b{static_cast<double>(m.x), static_cast<double>(m.y),
                      static_cast<double>(m.width), static_cast<double>(m.height)};
      if (m.primary)
        out.insert(out.begin(), b);
      else
        out.push_back(b);
    }
    xlib().XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    const int screen = DefaultScreen(d);
    out.push_back(DisplayBounds{0, 0, static_cast<double>(DisplayWidth(d, screen)),
                                static_cast<double>(DisplayHeight(d, screen))});
  }
  return out;
}

void X11EventPoster::release_all() {
  if (!connection_.alive() || connection_.display() == nullptr)
    return;
  const std::set<std::uint8_t> keys = held_keys_;
  for (std::uint8_t code : keys)
    press_key(code, false);
  const std::set<unsigned> buttons = held_buttons_;
  for (unsigned button : buttons)
    press_button(button, false);
  held_modifiers_ = 0;
  media_codes_.clear();
  spare_.restore_all();
  xlib().XSync(connection_.display(), False);
}

}  // namespace ov::x11
