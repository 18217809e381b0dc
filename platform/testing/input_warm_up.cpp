/*
 * Repeats input until the window reports it, in two stages that share one deadline of 120 seconds:
 * moves and clicks, then Shift taps. Only an event seen by the desktop counts as success; a
 * sender's true result merely starts the wait for it. A sender that returns false ends the whole
 * attempt.
 */
#include "testing/input_warm_up.h"

#include <chrono>
#include <string>

namespace ov::testing {

using namespace std::chrono_literals;

Status warm_up_input(WaylandDesktop& desktop, const WarmUpInput& input) {
  using Kind = WaylandEvent::Kind;
  auto seen = [&](Kind kind, std::chrono::milliseconds limit) {
    return desktop.wait_for([kind](const WaylandEvent& e) { return e.kind == kind; }, limit)
        .has_value();
  };
  auto failed = [&](const std::string& what) {
    return fail(what + "; the window's events:\n" + desktop.log("events"));
  };
  const auto end = std::chrono::steady_clock::now() + 120s;
  auto in_time = [&] { return std::chrono::steady_clock::now() < end; };
  // Only what the session causes from now on counts.
  desktop.clear_events();
  bool clicked = false;
  for (int round = 0; !clicked && in_time(); ++round) {
    // Rounds alternate between +1 and -1, so many tries do not carry the pointer away.
    if (!input.move(round % 2 == 0 ? 1 : -1))
      return failed("a move could not be sent");
    if (!seen(Kind::motion, 300ms))
      continue;
    if (!input.click())
      return failed("a click could not be sent");
    // The release is the last event of a click, so the button is up again before the Shift taps
    // begin.
    clicked = seen(Kind::button_release, 1s);
  }
  if (!clicked)
    return failed("the window saw no click in two minutes");
  while (in_time()) {
    if (!input.tap_shift())
      return failed("a Shift tap could not be sent");
    if (seen(Kind::key_release, 300ms))
      return {};
  }
  return failed("the window saw no key in two minutes");
}

}  // namespace ov::testing
