/*
 * Turns input events into system events and hands them to the poster, in the order given. The
 * Injector carries what must last between events: held modifiers and buttons, the last click, the
 * last move with its target, and the fraction of movement not yet reported. Clicks and moves both
 * start from cursor_location, which prefers the target of a recent move to the system's answer.
 * Text is cut into pieces first and then typed by a resumable step, so the poster can ask for
 * pauses. Since these fields are changed without a lock, calls on one Injector must not overlap.
 */
#include "input/injector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "input/key_tables.h"
#include "input/utf8.h"

namespace ov::input {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDoubleClickTime{500};
// Applied to x and y separately, so the area is a square around the last click, not a circle.
constexpr double kDoubleClickDistance = 5;
constexpr milliseconds kCursorLag{100};
constexpr double kCursorLagDistance = 3;
constexpr std::size_t kMaxDisplays = 16;
constexpr std::uint16_t kTabKeyCode = 48;
constexpr std::uint16_t kReturnKeyCode = 36;

// These are the same bits that post_move tests to choose the kind of drag.
std::uint8_t button_bit(MouseButton b) {
  switch (b) {
    case MouseButton::left:
      return 1;
    case MouseButton::right:
      return 2;
    case MouseButton::middle:
      return 4;
  }
  return 1;
}

void tag_and_post(Injector& in, SystemEvent& e) {
  e.set_integer_field(event_field::kSourceUserData, kPostedEventTag);
  in.poster.post(e);
}

// Converting a double outside the range of int64 is undefined, so the limits and NaN are handled
// before the cast.
std::int64_t saturate(double v) {
  constexpr double kMax = 9223372036854775807.0;  // rounds up to 2^63
  if (std::isnan(v))
    return 0;
  if (v >= kMax)
    return std::numeric_limits<std::int64_t>::max();
  if (v <= -kMax)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The right and bottom edges are excluded, so a point on the border of two adjoining displays
// belongs to just one of them.
bool inside(const DisplayBounds& d, double x, double y) {
  return d.x <= x && x < d.x + d.width && d.y <= y && y < d.y + d.height;
}

// Into [lo, lo + size - 1]; a display under one point wide or high has no such range, and
// then its first point is the only place left.
double clamp_into(double v, double lo, double size) {
  const double hi = std::max(lo, lo + size - 1);
  return std::clamp(v, lo, hi);
}

// A usage without a key code is dropped before any state changes. For a modifier, the held bits
// are updated before the flags are computed: pressing usage 225 sets bit 1 (0x02), so its own
// event already carries that modifier, and the event for its release no longer does.
void post_key(Injector& in, const event::Key& k) {
  const auto code = key_code_for_usage(k.usage);
  if (!code)
    return;
  const bool modifier = k.usage >= 224 && k.usage <= 231;
  if (modifier) {
    const auto bit = static_cast<std::uint8_t>(1u << (k.usage - 224));
    in.held_modifiers = k.pressed ? (in.held_modifiers | bit) : (in.held_modifiers & ~bit);
  }
  auto e = in.poster.make_key_event(*code, k.pressed);
  if (!e)
    return;
  if (modifier)
    e->set_type(event_type::kFlagsChanged);
  e->set_flags(modifier_flags(in.held_modifiers) | extra_key_flags(*code));
  tag_and_post(in, *e);
}

// Posts a press or release with a click count. Two quick left presses at one spot carry 1 and 2,
// and each release repeats the count of its press. The count has no upper limit, so a third quick
// press carries 3.
void post_button(Injector& in, const event::Button& b) {
  const Point p = cursor_location(in);
  std::uint32_t down = event_type::kLeftMouseDown, up = event_type::kLeftMouseUp, number = 0;
  if (b.button == MouseButton::right) {
    down = event_type::kRightMouseDown, up = event_type::kRightMouseUp, number = 1;
  } else if (b.button == MouseButton::middle) {
    down = event_type::kOtherMouseDown, up = event_type::kOtherMouseUp, number = 2;
  }
  const std::uint8_t bit = button_bit(b.button);
  std::uint64_t count = 1;
  if (b.pressed) {
    // Must be read before the bit is set below. A press of a button already down does not own the
    // hold, so the release that follows it goes out with count 1.
    in.last_click_holds = !(in.held_buttons & bit);
    in.held_buttons |= bit;
    const MonoTime now = in.clock();
    // All limits are strict: a press exactly 500 ms or 5 points away starts again at 1. Time and
    // place are measured from the previous press, not from the first of the series.
    if (in.last_click_at && in.last_click_button == b.button &&
        now - *in.last_click_at < kDoubleClickTime &&
        std::abs(p.x - in.last_click_x) < kDoubleClickDistance &&
        std::abs(p.y - in.last_click_y) < kDoubleClickDistance) {
      count = in.click_count + 1;
    }
    in.last_click_at = now;
    in.last_click_x = p.x;
    in.last_click_y = p.y;
    in.click_count = count;
    in.last_click_button = b.button;
  } else {
    // A release repeats the count of the press that holds the button; one for a button that
    // was not held, or whose last press came while another phone held it.
    const bool was_held = in.held_buttons & bit;
    in.held_buttons &= static_cast<std::uint8_t>(~bit);
    if (was_held && in.last_click_at && in.last_click_button == b.button) {
      if (in.last_click_holds)
        count = in.click_count;
      in.last_click_holds = false;
    }
  }
  auto e = in.poster.make_mouse_event(b.pressed ? down : up, p, number);
  if (!e)
    return;
  e->set_integer_field(event_field::kMouseClickState, static_cast<std::int64_t>(count));
  e->set_flags(modifier_flags(in.held_modifiers));
  tag_and_post(in, *e);
}

// Moves the pointer by an accelerated delta, keeps the target on a display and records it so that
// the next event can build on it before the system has caught up.
void post_move(Injector& in, const event::Move& m) {
  const Point start = cursor_location(in);
  const double dx = m.dx, dy = m.dy;
  const double speed = std::sqrt(dx * dx + dy * dy);
  // Up to speed 2 the factor is 1, then it rises evenly to 3.5 at speed 32 and stays there. A move
  // of 17 to the right has factor 1 + 2.5 * 15 / 30 = 2.25 and covers 38.25 points.
  const double factor = 1 + 2.5 * std::min(std::max(speed - 2, 0.0) / 30, 1.0);
  const double delta_x = dx * factor, delta_y = dy * factor;
  double tx = start.x + delta_x, ty = start.y + delta_y;

  if (auto displays = in.poster.active_displays(kMaxDisplays); displays && !displays->empty()) {
    // The target is tested against all displays first, so the pointer can cross from one to
    // another. Only a target outside all of them is pulled back, into the display it started on,
    // or the first one if the start was outside too. If the displays cannot be read, the target is
    // left as it is.
    const bool on_screen = std::any_of(displays->begin(), displays->end(),
                                       [&](const DisplayBounds& d) { return inside(d, tx, ty); });
    if (!on_screen) {
      auto home = std::find_if(displays->begin(), displays->end(),
                               [&](const DisplayBounds& d) { return inside(d, start.x, start.y); });
      const DisplayBounds& d = home != displays->end() ? *home : displays->front();
      tx = clamp_into(tx, d.x, d.width);
      ty = clamp_into(ty, d.y, d.height);
    }
  }

  in.move_target_x = tx;
  in.move_target_y = ty;
  in.move_origin_x = start.x;
  in.move_origin_y = start.y;
  in.last_move_at = in.clock();

  std::uint32_t type = event_type::kMouseMoved, number = 0;
  // With several buttons held, left wins over right and right over middle, as an event has only
  // one type.
  if (in.held_buttons & 1) {
    type = event_type::kLeftMouseDragged, number = 0;
  } else if (in.held_buttons & 2) {
    type = event_type::kRightMouseDragged, number = 1;
  } else if (in.held_buttons & 4) {
    type = event_type::kOtherMouseDragged, number = 2;
  }
  auto e = in.poster.make_mouse_event(type, Point{tx, ty}, number);
  if (!e)
    return;
  // The delta fields carry the whole accelerated movement, also when the position was held at
  // a display edge; the fraction left over goes into the next move.
  const double vx = in.remainder_x + delta_x, vy = in.remainder_y + delta_y;
  // With no remainder, 38.25 is reported as 38 and 0.25 is kept. Without this, slow diagonal or
  // slightly accelerated moves would lose their fractions each time.
  const double rx = std::round(vx), ry = std::round(vy);
  in.remainder_x = vx - rx;
  in.remainder_y = vy - ry;
  e->set_integer_field(event_field::kMouseDeltaX, saturate(rx));
  e->set_integer_field(event_field::kMouseDeltaY, saturate(ry));
  e->set_flags(modifier_flags(in.held_modifiers));
  tag_and_post(in, *e);
}

void post_scroll(Injector& in, const event::Scroll& s) {
  auto e = in.poster.make_line_scroll_event(s.wheel, -s.pan, 0);
  if (!e)
    return;
  e->set_flags(modifier_flags(in.held_modifiers));
  tag_and_post(in, *e);
}

void post_consumer(Injector& in, const event::Consumer& c) {
  const auto type = media_key_type(c.usage);
  if (!type)
    return;
  const std::int64_t state = c.pressed ? 0xA00 : 0xB00;
  MediaKeyEvent m;
  m.location = Point{0, 0};
  m.modifier_flags = static_cast<std::uint64_t>(state);
  m.subtype = 8;
  // The key type sits above the low 16 bits and the press state within them: type 7 pressed gives
  // 0x70000 + 0xA00 = 0x70A00.
  m.data1 = *type * 65536 + state;
  m.data2 = -1;
  auto e = in.poster.make_media_key_event(m);
  if (!e)
    return;
  in.poster.post(*e);  // media keys go out untagged and with their own flags
}

// False when an event could not be made: the rest of the text is then dropped.
bool type_key(Injector& in, std::uint16_t key, std::u16string_view chunk) {
  for (bool down : {true, false}) {
    auto e = in.poster.make_key_event(key, down);
    if (!e)
      return false;
    if (!chunk.empty())
      e->set_unicode_string(chunk);
    // Held modifiers would turn typed text into shortcuts.
    e->set_flags(kNonCoalescedFlag);
    tag_and_post(in, *e);
  }
  return true;
}

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel && !cancel->load();
}

// Blocks until the text is finished or given up, waiting whenever type_text returns an instant.
// Events behind the text in the same batch wait too.
void post_text(Injector& in, const event::Text& t, const std::atomic<bool>* cancel) {
  TextTyping typing{split_text(t.text)};
  while (const auto at = type_text(in, typing, cancel))
    in.wait_until(*at);
}

}  // namespace

// Tab and newline become key presses; other text is gathered into chunks of at most
// kTextChunkUnits UTF-16 units. A character is added whole, so a surrogate pair is never divided
// between two chunks.
std::vector<TextPiece> split_text(std::string_view text) {
  std::vector<TextPiece> pieces;
  std::u16string pending;
  auto flush = [&] {
    if (!pending.empty())
      pieces.push_back(TextPiece{std::move(pending), std::nullopt});
    // A moved-from string has no guaranteed content, so it is emptied before being used again.
    pending.clear();
  };
  for (char32_t c : decode_utf8(text)) {
    if (c == U'\t' || c == U'\n') {
      flush();
      pieces.push_back(TextPiece{{}, c == U'\t' ? kTabKeyCode : kReturnKeyCode});
      continue;
    }
    // Other control characters are dropped. This includes CR, so CR LF gives a single Return.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      continue;
    std::u16string units;
    if (c > 0xFFFF) {
      // Example: U+1F600 leaves v = 0xF600, which gives the pair 0xD83D, 0xDE00.
      const char32_t v = c - 0x10000;
      units += static_cast<char16_t>(0xD800 + (v >> 10));
      units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    if (pending.size() + units.size() > kTextChunkUnits)
      flush();
    pending += units;
  }
  flush();
  return pieces;
}

// Types as much as the poster has room for. A returned instant means call again then with the same
// TextTyping, which remembers the piece and the units already typed; nullopt means the text is
// finished or abandoned.
std::optional<MonoTime> type_text(Injector& in, TextTyping& t, const std::atomic<bool>* cancel) {
  while (t.piece < t.pieces.size()) {
    if (cancelled(cancel))
      return std::nullopt;
    const TextPiece& piece = t.pieces[t.piece];
    if (piece.key) {
      if (!type_key(in, *piece.key, {}))
        return std::nullopt;
      ++t.piece;
      continue;
    }
    const std::u16string_view rest = std::u16string_view(piece.chunk).substr(t.units);
    const TextRoom room = in.poster.text_room(rest);
    if (room.units == 0) {
      // A poster that still has no room once its own instant has passed never will.
      if (!room.more_at || (t.waited && *room.more_at <= in.clock()))
        return std::nullopt;
      // Lets the next call tell a first refusal, which earns a wait, from one that persists after
      // it. Any progress clears it again.
      t.waited = true;
      return room.more_at;
    }
    // A chunk of 20 units with room for 8 at a time goes out as 8, 8 and 4, with t.units marking
    // the start of the rest.
    const std::size_t units = std::min(room.units, rest.size());
    if (!type_key(in, 0, rest.substr(0, units)))
      return std::nullopt;
    t.waited = false;
    t.units += units;
    if (t.units == piece.chunk.size()) {
      ++t.piece;
      t.units = 0;
    }
  }
  return std::nullopt;
}

// Gives the position that the next event should start from, (0, 0) if the system has none to
// offer.
Point cursor_location(Injector& in) {
  const Point target{in.move_target_x, in.move_target_y};
  // Right after a move the target counts whatever the system says, so the system is not asked:
  // a move in a stream of moves costs no query of the cursor.
  if (in.last_move_at && in.clock() - *in.last_move_at < kCursorLag)
    return target;
  const Point p = in.poster.cursor_position().value_or(Point{0, 0});
  if (in.last_move_at) {
    auto near = [](const Point& a, double x, double y) {
      return std::abs(a.x - x) <= kCursorLagDistance && std::abs(a.y - y) <= kCursorLagDistance;
    };
    // The system may still report the old place after the lag has passed. After a move from (100,
    // 100) to (140, 100), an answer of (101, 100) is near the origin and yields the target, while
    // (300, 200) is near neither, so the pointer was moved by something else and that answer
    // counts.
    if (near(p, in.move_target_x, in.move_target_y) || near(p, in.move_origin_x, in.move_origin_y))
      return target;
  }
  return p;
}

void post_input_events(Injector& in, std::span<const InputEvent> events,
                       const std::atomic<bool>* cancel) {
  for (const InputEvent& ev : events) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, event::Key>) {
            post_key(in, e);
          } else if constexpr (std::is_same_v<T, event::Button>) {
            post_button(in, e);
          } else if constexpr (std::is_same_v<T, event::Move>) {
            post_move(in, e);
          } else if constexpr (std::is_same_v<T, event::Scroll>) {
            post_scroll(in, e);
          } else if constexpr (std::is_same_v<T, event::Consumer>) {
            post_consumer(in, e);
          } else if constexpr (std::is_same_v<T, event::Text>) {
            post_text(in, e, cancel);
          }
          // This system takes no gamepad input.
        },
        ev);
  }
}

}  // namespace ov::input
