/*
 * Builds the records a poster reads back later: each function sets the kind, the type and the
 * values that belong to them, and leaves the other fields at their defaults. The setters can still
 * change type, flags and text before the event is posted.
 */
#include "events/plain_event.h"

namespace ov {

std::unique_ptr<SystemEvent> PlainEvent::key(std::uint16_t key_code, bool key_down) {
  auto e = std::make_unique<PlainEvent>();
  e->kind = Kind::key;
  // Press and release differ only in the type; the kind is the same.
  e->type = key_down ? event_type::kKeyDown : event_type::kKeyUp;
  e->key_code = key_code;
  return e;
}

// Stores the caller's type as it is; the kind marks `at` and `button` as the fields to read.
std::unique_ptr<SystemEvent> PlainEvent::mouse(std::uint32_t type, Point at,
                                               std::uint32_t button) {
  auto e = std::make_unique<PlainEvent>();
  e->kind = Kind::mouse;
  e->type = type;
  e->at = at;
  e->button = button;
  return e;
}

std::unique_ptr<SystemEvent> PlainEvent::line_scroll(std::int32_t wheel1, std::int32_t wheel2) {
  auto e = std::make_unique<PlainEvent>();
  e->kind = Kind::scroll;
  e->type = event_type::kScrollWheel;
  e->wheel1 = wheel1;
  e->wheel2 = wheel2;
  return e;
}

std::unique_ptr<SystemEvent> PlainEvent::media_key(const MediaKeyEvent& m) {
  auto e = std::make_unique<PlainEvent>();
  e->kind = Kind::media;
  e->type = event_type::kSystemDefined;
  e->flags = m.modifier_flags;
  e->data1 = m.data1;
  return e;
}

}  // namespace ov
