// A poster that hands every call to another one: for wrappers that change or watch one thing of
// a poster (tests, benchmarks) and pass the rest on as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ports/event_poster.h"

namespace ov {

class ForwardingEventPoster : public EventPoster {
 public:
  // `inner` outlives this poster; it is not used before the first call.
  explicit ForwardingEventPoster(EventPoster& inner) : forward_to_(inner) {}

  std::unique_ptr<SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) override {
    return forward_to_.make_key_event(key_code, key_down);
  }
  std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t type, Point at,
                                                std::uint32_t button) override {
    return forward_to_.make_mouse_event(type, at, button);
  }
  std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t wheel1, std::int32_t wheel2,
                                                      std::int32_t wheel3) override {
    return forward_to_.make_line_scroll_event(wheel1, wheel2, wheel3);
  }
  std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& event) override {
    return forward_to_.make_media_key_event(event);
  }
  void post(SystemEvent& event) override { forward_to_.post(event); }
  TextRoom text_room(std::u16string_view text) override { return forward_to_.text_room(text); }
  std::optional<Point> cursor_position() override { return forward_to_.cursor_position(); }
  std::optional<std::vector<DisplayBounds>> active_displays(std::size_t max_displays) override {
    return forward_to_.active_displays(max_displays);
  }
  TextShortfall take_text_shortfall() override { return forward_to_.take_text_shortfall(); }

 private:
  EventPoster& forward_to_;
};

}  // namespace ov
