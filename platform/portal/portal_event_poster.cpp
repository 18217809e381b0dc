/*
 * Turns events into key, button, motion and wheel calls on an input sink. The make functions only
 * fill a record; nothing is sent until post, which brings the modifier keys in line with the
 * event's flags for all but media events and then acts by the event's kind. Text takes its own
 * path, from the layout's keymap to taps, with entry by code point as a fallback. Key and button
 * calls go through two helpers that also record what is down, so that release_all can let go of
 * it.
 */
#include "portal/portal_event_poster.h"

#include <cmath>

#include "common/utf8.h"
#include "x11/key_positions.h"

namespace ov::portal {

namespace {

bool is_mouse_down(std::uint32_t type) {
  return type == event_type::kLeftMouseDown || type == event_type::kRightMouseDown ||
         type == event_type::kOtherMouseDown;
}

bool is_mouse_up(std::uint32_t type) {
  return type == event_type::kLeftMouseUp || type == event_type::kRightMouseUp ||
         type == event_type::kOtherMouseUp;
}

// A NaN kept as the cursor would make every later difference NaN too, so such coordinates count as
// 0.
double finite_or_zero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

// One record serves all kinds of event; kind decides which of the fields post reads.
struct PortalEventPoster::Event final : SystemEvent {
  enum class Kind { key, mouse, scroll, media };
  Kind kind = Kind::key;
  std::uint32_t type = 0;
  std::uint16_t key_code = 0;
  std::uint64_t flags = 0;
  std::optional<std::u16string> text;
  Point at;
  std::uint32_t button = 0;
  std::int32_t wheel1 = 0, wheel2 = 0;
  std::int64_t data1 = 0;

  void set_flags(std::uint64_t f) override { flags = f; }
  // No kind of event here uses integer fields, so they are dropped.
  void set_integer_field(std::uint32_t, std::int64_t) override {}
  void set_unicode_string(std::u16string_view t) override { text = std::u16string(t); }
  void set_type(std::uint32_t t) override { type = t; }
};

PortalEventPoster::PortalEventPoster(InputSink& sink, PosterOptions options)
    : sink_(sink), options_(std::move(options)) {}

// Held keys are released through the sink, which is kept by reference and so must outlive the
// poster.
PortalEventPoster::~PortalEventPoster() {
  release_all();
}

std::unique_ptr<SystemEvent> PortalEventPoster::make_key_event(std::uint16_t key_code,
                                                               bool key_down) {
  auto e = std::make_unique<Event>();
  e->kind = Event::Kind::key;
  e->type = key_down ? event_type::kKeyDown : event_type::kKeyUp;
  e->key_code = key_code;
  return e;
}

std::unique_ptr<SystemEvent> PortalEventPoster::make_mouse_event(std::uint32_t type, Point at,
                                                                 std::uint32_t button) {
  auto e = std::make_unique<Event>();
  e->kind = Event::Kind::mouse;
  e->type = type;
  e->at = at;
  e->button = button;
  return e;
}

std::unique_ptr<SystemEvent> PortalEventPoster::make_line_scroll_event(std::int32_t wheel1,
                                                                       std::int32_t wheel2,
                                                                       std::int32_t) {
  auto e = std::make_unique<Event>();
  e->kind = Event::Kind::scroll;
  e->type = event_type::kScrollWheel;
  e->wheel1 = wheel1;
  e->wheel2 = wheel2;
  return e;
}

std::unique_ptr<SystemEvent> PortalEventPoster::make_media_key_event(const MediaKeyEvent& m) {
  auto e = std::make_unique<Event>();
  e->kind = Event::Kind::media;
  e->type = event_type::kSystemDefined;
  e->data1 = m.data1;
  return e;
}

void PortalEventPoster::post(SystemEvent& event) {
  // Only events made by this poster reach here.
  const Event& e = static_cast<Event&>(event);
  switch (e.kind) {
    case Event::Kind::key:
      sync_modifiers(e.flags);
      if (e.text && !e.text->empty()) {
        // Typed on the key-down; the key-up after it has nothing left to do.
        if (e.type == event_type::kKeyDown)
          type_text(*e.text);
      } else if (e.type != event_type::kFlagsChanged) {
        // A modifier's own press or release is its flags change, which sync_modifiers made.
        if (auto code = evdev_key_code(e.key_code))
          press_key(*code, e.type == event_type::kKeyDown);
      }
      break;
    case Event::Kind::mouse: {
      sync_modifiers(e.flags);
      const Point to{finite_or_zero(e.at.x), finite_or_zero(e.at.y)};
      // The sink takes only differences: going from (10, 5) to (7.5, 9) sends -2.5 and 4. Nothing
      // is sent for a click where the cursor already is.
      const double dx = to.x - cursor_.x, dy = to.y - cursor_.y;
      if (dx != 0 || dy != 0)
        sink_.motion(dx, dy);
      cursor_ = to;
      // The button follows the motion, so a click lands at the event's position. Moves and drags
      // are neither down nor up and end with the motion.
      if (is_mouse_down(e.type))
        press_button(evdev_button(e.button), true);
      else if (is_mouse_up(e.type))
        press_button(evdev_button(e.button), false);
      break;
    }
    case Event::Kind::scroll: {
      sync_modifiers(e.flags);
      const AxisSteps steps = axis_steps(e.wheel1, e.wheel2);
      if (steps.vertical != 0)
        sink_.axis_discrete(0, steps.vertical);
      if (steps.horizontal != 0)
        sink_.axis_discrete(1, steps.horizontal);
      break;
    }
    case Event::Kind::media: {
      // The type is in the bits from 16 up and the state in bits 8 to 15: 0x100A00 is type 16 with
      // state 0xA00, a press, and 0x100B00 its release. The low byte is ignored.
      const std::int64_t type = e.data1 >> 16;
      const std::int64_t state = e.data1 & 0xFF00;
      if (state == 0xA00) {
        if (auto code = evdev_media_key(type)) {
          media_keys_[type] = *code;
          press_key(*code, true);
        }
      } else if (state == 0xB00) {
        // Only a press seen before is released, with the code that was pressed; a stray release
        // sends nothing.
        if (auto held = media_keys_.find(type); held != media_keys_.end()) {
          press_key(held->second, false);
          media_keys_.erase(held);
        }
      }
      break;
    }
  }
}

// Every key call goes through here, which keeps held_keys_ true. A repeated press is sent again
// but recorded once, so one release clears it.
void PortalEventPoster::press_key(std::int32_t code, bool down) {
  sink_.key(code, down);
  if (down)
    held_keys_.insert(code);
  else
    held_keys_.erase(code);
}

void PortalEventPoster::press_button(std::int32_t code, bool down) {
  sink_.button(code, down);
  if (down)
    held_buttons_.insert(code);
  else
    held_buttons_.erase(code);
}

// Compares the modifiers the flags ask for with those held and sends only the differences. With
// left Shift held, flags without Shift send its release, and the same flags again send nothing.
void PortalEventPoster::sync_modifiers(std::uint64_t flags) {
  const std::uint8_t wanted = x11::held_modifier_keys(flags);
  for (int i = 0; i < x11::kModifierKeys; ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    if ((wanted & bit) == (held_modifiers_ & bit))
      continue;
    if (auto code = evdev_key_code(x11::kModifierKeyCodes[i]))
      press_key(*code, (wanted & bit) != 0);
  }
  held_modifiers_ = wanted;
}

// The layout is asked for at each text, so a change takes effect with the next one. The result is
// null when not even "us" compiles, and it stays valid only until the next call, which may replace
// the keymap.
const LayoutKeymap* PortalEventPoster::keymap() {
  std::string id = options_.current_layout ? options_.current_layout() : std::string();
  if (id.empty())
    id = "us";
  if (!keymap_ || keymap_->layout_id() != id) {
    keymap_ = LayoutKeymap::compile(id);
    if (!keymap_ && id != "us")
      keymap_ = LayoutKeymap::compile("us");
  }
  return keymap_.get();
}

void PortalEventPoster::tap(const KeyStroke& stroke) {
  for (std::int32_t m : stroke.modifiers)
    press_key(m, true);
  press_key(stroke.key, true);
  press_key(stroke.key, false);
  // Released in reverse, so the modifiers nest around the key: Shift, AltGr, key, then AltGr up
  // and Shift up.
  for (auto m = stroke.modifiers.rbegin(); m != stroke.modifiers.rend(); ++m)
    press_key(*m, false);
}

bool PortalEventPoster::type_by_code(char32_t c, const LayoutKeymap& map) {
  // Ctrl+Shift+U, the code point in hexadecimal, then Space ends the entry.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first and are put in front: U+20AC grows as c, ac, 0ac, 20ac. The empty
  // check gives zero one digit.
  for (std::uint32_t v = static_cast<std::uint32_t>(c); v != 0 || digits.empty(); v >>= 4)
    digits.insert(digits.begin(), kHex[v & 0xF]);
  auto u = map.find(U'u');
  // Every stroke is looked up before anything is pressed, so a layout lacking a digit or the
  // letter u leaves no half-made entry behind.
  std::vector<KeyStroke> strokes;
  for (char d : digits) {
    auto stroke = map.find(static_cast<char32_t>(d));
    if (!stroke)
      return false;
    strokes.push_back(*stroke);
  }
  if (!u)
    return false;
  press_key(kKeyLeftCtrl, true);
  press_key(kKeyLeftShift, true);
  press_key(u->key, true);
  press_key(u->key, false);
  // Shift and Ctrl go up before the digits, which are tapped with the modifiers their own strokes
  // name.
  press_key(kKeyLeftShift, false);
  press_key(kKeyLeftCtrl, false);
  for (const KeyStroke& s : strokes)
    tap(s);
  tap(KeyStroke{kKeySpace, {}});
  return true;
}

// Each character takes the first way that works: a key of the layout, its code point if the
// options allow it, or else the list of untyped ones. A failure does not stop the rest of the
// text.
void PortalEventPoster::type_text(std::u16string_view text) {
  const LayoutKeymap* map = keymap();
  for (char32_t c : decode_utf16(text)) {
    if (map != nullptr) {
      if (auto stroke = map->find(c)) {
        tap(*stroke);
        continue;
      }
      if (options_.unicode_entry && type_by_code(c, *map)) {
        append_utf8(shortfall_.by_code, c);
        continue;
      }
    }
    append_utf8(shortfall_.not_typed, c);
  }
}

TextShortfall PortalEventPoster::take_text_shortfall() {
  TextShortfall out = std::move(shortfall_);
  // A moved-from string has no guaranteed content, so the record is reset for the next take to
  // start empty.
  shortfall_ = {};
  return out;
}

void PortalEventPoster::release_all() {
  // A copy, because press_key erases from held_keys_ and would invalidate the iterator of this
  // loop.
  const std::set<std::int32_t> keys = held_keys_;
  for (std::int32_t code : keys)
    press_key(code, false);
  const std::set<std::int32_t> buttons = held_buttons_;
  for (std::int32_t code : buttons)
    press_button(code, false);
  // With the modifiers marked as up, the next event whose flags need one presses it again.
  held_modifiers_ = 0;
  media_keys_.clear();
}

}  // namespace ov::portal
