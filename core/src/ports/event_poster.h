// Posting system input events: what the input thread needs of the system's event services.
//
// The program makes an event, adjusts it (flags, integer fields, typed text, its type) and
// posts it at the HID level, where it acts like input from a real device. Event types, key
// codes, flag bits and field numbers are the system's own values, unchanged, so that what a
// backend records is exactly what would have been posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct DisplayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const DisplayBounds&, const DisplayBounds&) = default;
};

// Event types of the system's event services.
namespace event_type {
inline constexpr std::uint32_t kLeftMouseDown = 1;
inline constexpr std::uint32_t kLeftMouseUp = 2;
inline constexpr std::uint32_t kRightMouseDown = 3;
inline constexpr std::uint32_t kRightMouseUp = 4;
inline constexpr std::uint32_t kMouseMoved = 5;
inline constexpr std::uint32_t kLeftMouseDragged = 6;
inline constexpr std::uint32_t kRightMouseDragged = 7;
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kKeyUp = 11;
inline constexpr std::uint32_t kFlagsChanged = 12;
inline constexpr std::uint32_t kSystemDefined = 14;
inline constexpr std::uint32_t kScrollWheel = 22;
inline constexpr std::uint32_t kOtherMouseDown = 25;
inline constexpr std::uint32_t kOtherMouseUp = 26;
inline constexpr std::uint32_t kOtherMouseDragged = 27;
}  // namespace event_type

// Integer fields of an event that the program sets.
namespace event_field {
inline constexpr std::uint32_t kMouseClickState = 1;
inline constexpr std::uint32_t kMouseDeltaX = 4;
inline constexpr std::uint32_t kMouseDeltaY = 5;
inline constexpr std::uint32_t kSourceUserData = 42;
}  // namespace event_field

// The system-defined event that carries a media key (brightness, volume, playback).
struct MediaKeyEvent {
  Point location;
  std::uint64_t modifier_flags = 0;
  double timestamp = 0;
  std::int64_t window_number = 0;
  std::int16_t subtype = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = 0;
  friend bool operator==(const MediaKeyEvent&, const MediaKeyEvent&) = default;
};

// One event made by a poster and not yet posted.
class SystemEvent {
 public:
  virtual ~SystemEvent() = default;
  virtual void set_flags(std::uint64_t flags) = 0;
  virtual void set_integer_field(std::uint32_t field, std::int64_t value) = 0;
  // The text that a key event types, in UTF-16 code units.
  virtual void set_unicode_string(std::u16string_view text) = 0;
  virtual void set_type(std::uint32_t type) = 0;
};

// What a posted text could not type as it stands, in UTF-8: characters entered by their
// Unicode code point (they arrive only where the desktop's input method takes that entry),
// and characters not typed at all.
struct TextShortfall {
  std::string by_code;
  std::string not_typed;
  bool empty() const { return by_code.empty() && not_typed.empty(); }
  friend bool operator==(const TextShortfall&, const TextShortfall&) = default;
};

// How much of a text a poster can type at once (EventPoster::text_room).
struct TextRoom {
  std::size_t units = 0;  // UTF-16 units from the text's start; never half a surrogate pair
  // When units is 0: when to ask again. None: the poster will never take the text.
  std::optional<std::chrono::steady_clock::time_point> more_at;
};

class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // Each make_* returns nullptr when the system cannot make the event. Events are made with
  // the poster's own event source (the HID system state), when it has one.
  virtual std::unique_ptr<SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) = 0;
  virtual std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t type, Point at,
                                                        std::uint32_t button) = 0;
  // Scrolling in whole lines with two wheels (vertical, horizontal); wheel3 is kept for the
  // system's signature and is 0 in practice.
  virtual std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t wheel1,
                                                              std::int32_t wheel2,
                                                              std::int32_t wheel3) = 0;
  virtual std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& event) = 0;

  // Posts at the HID event tap.
  virtual void post(SystemEvent& event) = 0;

  // Typing may need something the poster lends for a while, such as a key code bound to a
  // character the layout lacks. Asked before each key event that types text: how much of `text`
  // the next such event may carry; a poster that lends nothing takes every text whole.
  virtual TextRoom text_room(std::u16string_view text) { return TextRoom{text.size(), std::nullopt}; }

  // The system's current cursor position; none when no event can be made to ask.
  virtual std::optional<Point> cursor_position() = 0;
  // The active displays (at most max_displays) with their bounds in global points; none when
  // the system call fails.
  virtual std::optional<std::vector<DisplayBounds>> active_displays(std::size_t max_displays) = 0;

  // What the texts posted since the last call could not type as they stand; the call empties
  // it. A poster that types every character has nothing to say.
  virtual TextShortfall take_text_shortfall() { return {}; }
};

}  // namespace ov
