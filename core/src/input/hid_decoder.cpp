/*
 * Decodes raw HID reports by comparing each with what the session last held. The dispatcher picks
 * a decoder by the id byte and checks the whole length; the decoder then emits the differences as
 * events and stores the new state for the next report. Reports must therefore be fed in arrival
 * order, with one HidState per session.
 */
#include "input/hid_decoder.h"

#include <algorithm>

namespace ov::input {

namespace {

constexpr std::uint8_t kFirstModifier = 224;

// Reads a little-endian usage, so CD 00 is 0x00CD. One usage is held at a time: going from 0xCD to
// 0xE9 first releases 0xCD, then presses 0xE9. The body must have two bytes, which the dispatcher
// ensures.
InputBatch decode_consumer(HidState& state, std::span<const std::uint8_t> body) {
  InputBatch out;
  const auto usage = static_cast<std::uint16_t>(body[0] | (body[1] << 8));
  const std::uint16_t held = state.held_consumer;
  if (usage == held)
    return out;
  if (held != 0)
    out.emplace_back(event::Consumer{false, held});
  if (usage != 0)
    out.emplace_back(event::Consumer{true, usage});
  state.held_consumer = usage;
  return out;
}

// The two halves have different step counts, so each has its own scale to reach the full 16-bit
// range: 255 gives 127 * 32767 / 127 = 32767, and 0 gives -128 * 256 = -32768.
std::int32_t axis(std::uint8_t a) {
  if (a >= 128)
    return (a - 128) * 32767 / 127;
  return (a - 128) * 256;
}

// Y axes of the report grow downwards; ours point up. Negating -32768 would not fit.
std::int16_t up_axis(std::uint8_t a) {
  return static_cast<std::int16_t>(std::min(-axis(a), 32767));
}

// Odd positions combine the bits of their two neighbours: 1 is 0x0001 | 0x0008 = 0x0009. A value
// of 8 or more means no direction.
std::uint16_t hat_bits(std::uint8_t hat) {
  static constexpr std::uint16_t kHat[8] = {0x0001, 0x0009, 0x0008, 0x000A,
                                            0x0002, 0x0006, 0x0004, 0x0005};
  return hat < 8 ? kHat[hat] : 0;
}

// Bits missing from the tables (2 and 5 of low; 0, 1 and 7 of high) are ignored.
std::uint16_t mapped_buttons(std::uint8_t low, std::uint8_t high) {
  struct Bit {
    std::uint8_t bit;
    std::uint16_t mask;
  };
  static constexpr Bit kLow[] = {{0, 0x1000}, {1, 0x2000}, {3, 0x4000},
                                 {4, 0x8000}, {6, 0x0100}, {7, 0x0200}};
  static constexpr Bit kHigh[] = {{2, 0x0020}, {3, 0x0010}, {4, 0x0400}, {5, 0x0040}, {6, 0x0080}};
  std::uint16_t out = 0;
  for (const Bit& b : kLow)
    if (low & (1u << b.bit))
      out |= b.mask;
  for (const Bit& b : kHigh)
    if (high & (1u << b.bit))
      out |= b.mask;
  return out;
}

// Indexes body up to 8 without a check of its own, relying on the dispatcher's length of 10.
InputBatch decode_gamepad(HidState& state, std::span<const std::uint8_t> body) {
  GamepadValues v;
  v.lx = static_cast<std::int16_t>(axis(body[0]));
  v.ly = up_axis(body[1]);
  v.rx = static_cast<std::int16_t>(axis(body[2]));
  v.ry = up_axis(body[3]);
  v.lt = body[4];
  v.rt = body[5];
  v.buttons = hat_bits(body[6]) | mapped_buttons(body[7], body[8]);
  if (state.pad_state) {
    if (*state.pad_state == v)
      return {};
  } else if (v == GamepadValues{}) {
    return {};  // a neutral first report is not remembered either
  }
  state.pad_state = v;
  return {event::GamepadState{v, state.session_id}};
}

}  // namespace

InputBatch decode_keyboard_report(HidState& state, std::span<const std::uint8_t> body) {
  if (body.size() != kKeyboardBodySize)
    return {};
  // A set drops a usage repeated in several slots and makes events of one group come out in
  // ascending order.
  std::set<std::uint8_t> now;
  for (int i = 0; i < 8; ++i) {
    if (body[0] & (1u << i))
      now.insert(static_cast<std::uint8_t>(kFirstModifier + i));
  }
  for (std::size_t i = 2; i < body.size(); ++i) {
    if (body[i] >= 4 && body[i] <= 101)
      now.insert(body[i]);
  }
  InputBatch out;
  // This refers to the stored set itself, so held_keys may be replaced only after the last
  // comparison.
  const std::set<std::uint8_t>& before = state.held_keys;
  auto released = [&](bool modifiers) {
    for (std::uint8_t u : before)
      if ((u >= kFirstModifier) == modifiers && !now.count(u))
        out.emplace_back(event::Key{u, false});
  };
  auto pressed = [&](bool modifiers) {
    for (std::uint8_t u : now)
      if ((u >= kFirstModifier) == modifiers && !before.count(u))
        out.emplace_back(event::Key{u, true});
  };
  released(false);
  released(true);
  pressed(true);
  pressed(false);
  state.held_keys = std::move(now);
  return out;
}

InputBatch decode_mouse_report(HidState& state, std::span<const std::uint8_t> body) {
  if (body.size() != kMouseBodySize)
    return {};
  InputBatch out;
  const std::uint8_t buttons = body[0];
  // The bytes are two's complement: 0xFF is -1 and 0x81 is -127.
  const auto dx = static_cast<std::int8_t>(body[1]);
  const auto dy = static_cast<std::int8_t>(body[2]);
  const auto wheel = static_cast<std::int8_t>(body[3]);
  const auto pan = static_cast<std::int8_t>(body[4]);
  // Movement comes before the buttons so that a click in the same report lands at the new
  // position.
  if (dx != 0 || dy != 0)
    out.emplace_back(event::Move{dx, dy});
  static constexpr MouseButton kOrder[] = {MouseButton::left, MouseButton::right,
                                           MouseButton::middle};
  for (int bit = 0; bit < 3; ++bit) {
    const bool now = buttons & (1u << bit);
    const bool before = state.held_buttons & (1u << bit);
    if (now != before)
      out.emplace_back(event::Button{kOrder[bit], now});
  }
  if (wheel != 0 || pan != 0)
    out.emplace_back(event::Scroll{wheel, pan});
  state.held_buttons = buttons & 7;
  return out;
}

InputBatch decode_hid_report(HidState& state, std::span<const std::uint8_t> report) {
  // This has to come first: taking subspan(1) of an empty span is undefined.
  if (report.empty())
    return {};
  const std::span<const std::uint8_t> body = report.subspan(1);
  switch (report[0]) {
    case kKeyboardReportId:
      return report.size() == 9 ? decode_keyboard_report(state, body) : InputBatch{};
    case kMouseReportId:
      return report.size() == 6 ? decode_mouse_report(state, body) : InputBatch{};
    case kConsumerReportId:
      return report.size() == 3 ? decode_consumer(state, body) : InputBatch{};
    case kGamepadReportId:
      return report.size() == 10 ? decode_gamepad(state, body) : InputBatch{};
    default:
      return {};
  }
}

}  // namespace ov::input
