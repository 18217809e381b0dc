#include "input/key_tables.h"

#include <array>

namespace ov::input {

namespace {

// Usages 4 to 100, in usage order.
constexpr std::array<std::uint16_t, 97> kKeyCodes = {
    // A to Z
    0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6,
    // 1 to 9, 0
    18, 19, 20, 21, 23, 22, 26, 28, 25, 29,
    // Enter, Escape, Backspace, Tab, Space, - = [ ] \ non-US #, ; ' ` , . / Caps Lock
    36, 53, 51, 48, 49, 27, 24, 33, 30, 42, 42, 41, 39, 50, 43, 47, 44, 57,
    // F1 to F12
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,
    // Print Screen, Scroll Lock, Pause, Insert, Home, Page Up, Delete, End, Page Down,
    // Right, Left, Down, Up
    105, 107, 113, 114, 115, 116, 117, 119, 121, 124, 123, 125, 126,
    // Num Lock, keypad / * - + Enter, keypad 1 to 9, keypad 0, keypad period, non-US backslash
    71, 75, 67, 78, 69, 76, 83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65, 10};

// Left Ctrl, Shift, Alt, Command, then the right ones.
constexpr std::array<std::uint16_t, 8> kModifierKeyCodes = {59, 56, 58, 55, 62, 60, 61, 54};
constexpr std::array<std::uint64_t, 8> kModifierFlags = {0x40001, 0x20002, 0x80020, 0x100008,
                                                         0x42000, 0x20004, 0x80040, 0x100010};

}  // namespace

std::optional<std::uint16_t> key_code_for_usage(std::uint8_t usage) {
  if (usage >= 224 && usage <= 231)
    return kModifierKeyCodes[usage - 224];
  if (usage < 4 || usage > 100)
    return std::nullopt;
  return kKeyCodes[usage - 4];
}

std::uint64_t extra_key_flags(std::uint16_t code) {
  if (code >= 123 && code <= 126)
    return 0xA00000;
  if ((code >= 96 && code <= 111) || (code >= 113 && code <= 122))
    return 0x800000;
  if (code == 65 || code == 67 || code == 69 || code == 71 || code == 75 || code == 76 ||
      code == 78 || (code >= 81 && code <= 92)) {
    return 0x200000;
  }
  return 0;
}

std::uint64_t modifier_flags(std::uint8_t held_modifiers) {
  std::uint64_t flags = kNonCoalescedFlag;
  for (int i = 0; i < 8; ++i)
    if (held_modifiers & (1u << i))
      flags |= kModifierFlags[i];
  return flags;
}

std::optional<std::int64_t> media_key_type(std::uint16_t usage) {
  switch (usage) {
    case 0x006F:
      return 2;
    case 0x0070:
      return 3;
    case 0x00B3:
      return 19;
    case 0x00B4:
      return 20;
    case 0x00B5:
      return 17;
    case 0x00B6:
      return 18;
    case 0x00B7:
    case 0x00CD:
      return 16;
    case 0x00E2:
      return 7;
    case 0x00E9:
      return 0;
    case 0x00EA:
      return 1;
    default:
      return std::nullopt;
  }
}

}  // namespace ov::input
