// What decoded phone input becomes: one batch of these per input message, posted in order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ov::input {

enum class MouseButton { left, right, middle };

// The gamepad's values after conversion. Button mask bits: 0x0001 d-pad up, 0x0002 down,
// 0x0004 left, 0x0008 right, 0x0010 Menu, 0x0020 View, 0x0040 L3, 0x0080 R3, 0x0100 LB,
// 0x0200 RB, 0x0400 System, 0x1000 A, 0x2000 B, 0x4000 X, 0x8000 Y. Y axes point up.
struct GamepadValues {
  std::uint16_t buttons = 0;
  std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
  std::uint8_t lt = 0, rt = 0;
  friend bool operator==(const GamepadValues&, const GamepadValues&) = default;
};

namespace event {

struct Key {
  std::uint8_t usage = 0;  // HID keyboard usage
  bool pressed = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Button {
  MouseButton button = MouseButton::left;
  bool pressed = false;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Move {
  std::int32_t dx = 0, dy = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Scroll {
  std::int32_t wheel = 0, pan = 0;  // vertical and horizontal wheel steps
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Consumer {
  bool pressed = false;
  std::uint16_t usage = 0;  // HID consumer-control usage
  friend bool operator==(const Consumer&, const Consumer&) = default;
};
struct Text {
  std::string text;  // UTF-8
  friend bool operator==(const Text&, const Text&) = default;
};
struct GamepadState {
  GamepadValues values;
  std::uint64_t session_id = 0;
  friend bool operator==(const GamepadState&, const GamepadState&) = default;
};
struct GamepadGone {
  std::uint64_t session_id = 0;
  friend bool operator==(const GamepadGone&, const GamepadGone&) = default;
};

}  // namespace event

using InputEvent =
    std::variant<event::Key, event::Button, event::Move, event::Scroll, event::Consumer,
                 event::Text, event::GamepadState, event::GamepadGone>;
using InputBatch = std::vector<InputEvent>;

}  // namespace ov::input
