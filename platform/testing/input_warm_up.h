// Waits, by trying, until a test desktop's window receives the input a session posts.
//
//   auto warm = ov::testing::warm_up_input(desktop, {.move = ..., .click = ..., .tap_shift = ...});
//   ASSERT_TRUE(warm) << warm.error().text;
//
// The compositor makes its virtual keyboard and pointer on a session's first events, and a window
// learns of them a moment later, so the first events can be lost; and a window that has just come
// to the front (a consent dialog closing over it) may miss a click. So: small moves to and fro
// until the window sees one, then a click, round after round until the window sees a click, which
// gives it the keyboard whatever had it before; then Shift taps until it sees a key. No single
// wait is longer than a second, so a sender that must keep talking (a phone's session) does.
#pragma once

#include <functional>

#include "common/result.h"
#include "testing/wayland_desktop.h"

namespace ov::testing {

// Each sends its events; false when they could not be sent.
struct WarmUpInput {
  std::function<bool(int dx)> move;  // a relative move of dx pixels along x
  std::function<bool()> click;       // the left button pressed and released
  std::function<bool()> tap_shift;   // Shift pressed and released
};

// Fails, within two minutes, with the step the window never saw and the window's events.
Status warm_up_input(WaylandDesktop& desktop, const WarmUpInput& input);

}  // namespace ov::testing
