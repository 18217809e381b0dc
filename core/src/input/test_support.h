// Shared by the input tests: a clock that moves only when told to, and a poster that hands
// everything to a recorder.
#pragma once

#include <chrono>

#include "input/clock.h"
#include "ports/recording_event_poster.h"

namespace ov::input::testing {

struct FakeClock {
  MonoTime now = MonoTime{} + std::chrono::hours(1);
  MonoClock source() {
    return [this] { return now; };
  }
  void advance(std::chrono::steady_clock::duration d) { now += d; }
};

// Hands everything to a recorder; the tests' posters change one thing of it.
class ForwardingPoster : public EventPoster {
 public:
  explicit ForwardingPoster(RecordingEventPoster& inner) : inner_(inner) {}
  std::unique_ptr<SystemEvent> make_key_event(std::uint16_t c, bool d) override {
    return inner_.make_key_event(c, d);
  }
  std::unique_ptr<SystemEvent> make_mouse_event(std::uint32_t t, Point p,
                                                std::uint32_t b) override {
    return inner_.make_mouse_event(t, p, b);
  }
  std::unique_ptr<SystemEvent> make_line_scroll_event(std::int32_t a, std::int32_t b,
                                                      std::int32_t c) override {
    return inner_.make_line_scroll_event(a, b, c);
  }
  std::unique_ptr<SystemEvent> make_media_key_event(const MediaKeyEvent& m) override {
    return inner_.make_media_key_event(m);
  }
  void post(SystemEvent& e) override { inner_.post(e); }
  std::optional<Point> cursor_position() override { return inner_.cursor_position(); }
  std::optional<std::vector<DisplayBounds>> active_displays(std::size_t n) override {
    return inner_.active_displays(n);
  }

 protected:
  RecordingEventPoster& inner_;
};

}  // namespace ov::input::testing
