// Turning a session's HID input reports into input events.
//
// For keys, buttons, the consumer usage and the gamepad the decoders report changes only, so a
// repeated report yields nothing for them; movement and scrolling are relative and reported
// whenever they are not 0. Every decoder checks the size of what it is given: report bytes
// come from the phone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>

#include "input/input_event.h"

namespace ov::input {

// The decoder state of one session.
struct HidState {
  std::uint64_t session_id = 0;
  std::set<std::uint8_t> held_keys;  // usages 4 to 101 and modifiers 224 to 231
  std::uint16_t held_consumer = 0;   // 0: none
  std::optional<GamepadValues> pad_state;
  std::uint8_t held_buttons = 0;  // bit 0 left, 1 right, 2 middle
};

inline constexpr std::uint8_t kKeyboardReportId = 1;
inline constexpr std::uint8_t kMouseReportId = 2;
inline constexpr std::uint8_t kConsumerReportId = 3;
inline constexpr std::uint8_t kGamepadReportId = 4;
inline constexpr std::size_t kKeyboardBodySize = 8;
inline constexpr std::size_t kMouseBodySize = 5;

// A whole report, id first. A report that is empty, of an unknown id or of a length other
// than its id's yields nothing and leaves the state alone.
InputBatch decode_hid_report(HidState& state, std::span<const std::uint8_t> report);

// The 8-byte body of a keyboard report (modifier bits, reserved, six usages). At a chord
// change keys go up before modifiers and modifiers go down before keys. Another size yields
// nothing.
InputBatch decode_keyboard_report(HidState& state, std::span<const std::uint8_t> body);

// The 5-byte body of a mouse report or motion sample: buttons, dx, dy, wheel, pan. Another
// size yields nothing.
InputBatch decode_mouse_report(HidState& state, std::span<const std::uint8_t> body);

}  // namespace ov::input
