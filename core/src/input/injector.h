// Posting batches of input events as system input events.
//
// Keys carry the flags of the held modifiers, buttons count double clicks, cursor moves are
// accelerated and kept on the displays, text is typed in chunks. Only the input thread calls
// these functions, so the Injector needs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "input/clock.h"
#include "input/input_event.h"
#include "ports/event_poster.h"

namespace ov::input {

// Every posted event but the media keys carries "OVLK" in its source user-data field, so that
// an observer can tell the program's events from a real device's.
inline constexpr std::int64_t kPostedEventTag = 0x4F564C4B;

struct Injector {
  Injector(EventPoster& poster_in, MonoClock clock_in)
      : poster(poster_in), clock(std::move(clock_in)) {}

  EventPoster& poster;
  MonoClock clock;
  // Waits until the instant on the clock: typed text pauses while the poster has no room.
  std::function<void(MonoTime)> wait_until = [](MonoTime t) { std::this_thread::sleep_until(t); };

  // The last button press, for double-click counting.
  std::optional<MonoTime> last_click_at;
  double last_click_x = 0, last_click_y = 0;
  std::uint64_t click_count = 0;
  MouseButton last_click_button = MouseButton::left;
  // The last press is the one holding its button down: it found the button up and no release
  // came since. Phones share the buttons, so a press may come while another phone holds the
  // button; its count then belongs to no release.
  bool last_click_holds = false;

  // The last cursor move: the system's cursor position lags behind posted moves for a moment.
  double move_target_x = 0, move_target_y = 0;
  double move_origin_x = 0, move_origin_y = 0;
  std::optional<MonoTime> last_move_at;

  // The sub-point part of the movement not yet reported in the delta fields.
  double remainder_x = 0, remainder_y = 0;

  std::uint8_t held_modifiers = 0;  // bit i = usage 224 + i
  std::uint8_t held_buttons = 0;    // bit 0 left, 1 right, 2 middle
};

// Posts the events in order; an event the system cannot make is skipped. cancel, when given,
// is a session's input-active flag: typing a text stops before the next chunk once it is
// false. A text is typed by type_text, waiting (wait_until) whenever the poster has no room.
// The permission to post is not checked here: the system drops events it refuses.
void post_input_events(Injector& injector, std::span<const InputEvent> events,
                       const std::atomic<bool>* cancel = nullptr);

// The cursor position to work from, in global display points.
Point cursor_location(Injector& injector);

// A text split for typing: chunks of at most 20 UTF-16 units that never split a surrogate
// pair, and tab and line feed as their own keys; other control characters are dropped.
struct TextPiece {
  std::u16string chunk;              // empty for a key piece
  std::optional<std::uint16_t> key;  // key code of a key piece
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};
inline constexpr std::size_t kTextChunkUnits = 20;
std::vector<TextPiece> split_text(std::string_view text);

// A text on its way out: its pieces and how far typing got.
struct TextTyping {
  std::vector<TextPiece> pieces;
  std::size_t piece = 0;  // the next piece to type
  std::size_t units = 0;  // of that piece's chunk, the units typed already
  bool waited = false;    // paused for room, and none typed since
};
// Types on from where the text got to; each chunk goes out in as many key events as the
// poster has room for. None once the text is done, or dropped (cancel turned false, an event
// could not be made, the poster will never have room); else the poster has no room now, and
// the instant is when to go on.
std::optional<MonoTime> type_text(Injector& injector, TextTyping& text,
                                  const std::atomic<bool>* cancel);

}  // namespace ov::input
