// The event record of a poster that posts at post() time what the program set on the event
// (the X11 and the portal posters): its kind and the values it carries, nothing of the
// system's yet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ports/event_poster.h"

namespace ov {

struct PlainEvent final : SystemEvent {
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
  // Click counts, movement deltas and the tag are the desktop's business, not the event's.
  void set_integer_field(std::uint32_t, std::int64_t) override {}
  void set_unicode_string(std::u16string_view t) override { text = std::u16string(t); }
  void set_type(std::uint32_t t) override { type = t; }

  // The make_* of EventPoster for such posters.
  static std::unique_ptr<SystemEvent> key(std::uint16_t key_code, bool key_down);
  static std::unique_ptr<SystemEvent> mouse(std::uint32_t type, Point at, std::uint32_t button);
  static std::unique_ptr<SystemEvent> line_scroll(std::int32_t wheel1, std::int32_t wheel2);
  // Its flags are the media key's state, not modifiers.
  static std::unique_ptr<SystemEvent> media_key(const MediaKeyEvent& event);
};

}  // namespace ov
