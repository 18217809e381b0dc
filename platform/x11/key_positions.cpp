#include "x11/key_positions.h"

#include <X11/XF86keysym.h>

#include <array>

namespace ov::x11 {

namespace {

struct Position {
  std::uint16_t key_code;
  std::uint8_t x_key_code;
};

// Virtual key code and the X key code (evdev code + 8) of the same key.
constexpr Position kPositions[] = {
    {0, 38},    // A
    {1, 39},    // S
    {2, 40},    // D
    {3, 41},    // F
    {4, 43},    // H
    {5, 42},    // G
    {6, 52},    // Z
    {7, 53},    // X
    {8, 54},    // C
    {9, 55},    // V
    {10, 94},   // the key left of Z on ISO keyboards
    {11, 56},   // B
    {12, 24},   // Q
    {13, 25},   // W
    {14, 26},   // E
    {15, 27},   // R
    {16, 29},   // Y
    {17, 28},   // T
    {18, 10},   // 1
    {19, 11},   // 2
    {20, 12},   // 3
    {21, 13},   // 4
    {22, 15},   // 6
    {23, 14},   // 5
    {24, 21},   // =
    {25, 18},   // 9
    {26, 16},   // 7
    {27, 20},   // -
    {28, 17},   // 8
    {29, 19},   // 0
    {30, 35},   // ]
    {31, 32},   // O
    {32, 30},   // U
    {33, 34},   // [
    {34, 31},   // I
    {35, 33},   // P
    {36, 36},   // Return
    {37, 46},   // L
    {38, 44},   // J
    {39, 48},   // '
    {40, 45},   // K
    {41, 47},   // ;
    {42, 51},   // backslash
    {43, 59},   // ,
    {44, 61},   // /
    {45, 57},   // N
    {46, 58},   // M
    {47, 60},   // .
    {48, 23},   // Tab
    {49, 65},   // Space
    {50, 49},   // `
    {51, 22},   // Backspace
    {53, 9},    // Escape
    {54, 134},  // right Command: right Super
    {55, 133},  // left Command: left Super
    {56, 50},   // left Shift
    {57, 66},   // Caps Lock
    {58, 64},   // left Alt
    {59, 37},   // left Ctrl
    {60, 62},   // right Shift
    {61, 108},  // right Alt
    {62, 105},  // right Ctrl
    {65, 91},   // keypad .
    {67, 63},   // keypad *
    {69, 86},   // keypad +
    {71, 77},   // keypad Clear: Num Lock
    {75, 106},  // keypad /
    {76, 104},  // keypad Enter
    {78, 82},   // keypad -
    {82, 90},   // keypad 0
    {83, 87},   // keypad 1
    {84, 88},   // keypad 2
    {85, 89},   // keypad 3
    {86, 83},   // keypad 4
    {87, 84},   // keypad 5
    {88, 85},   // keypad 6
    {89, 79},   // keypad 7
    {91, 80},   // keypad 8
    {92, 81},   // keypad 9
    {96, 71},   // F5
    {97, 72},   // F6
    {98, 73},   // F7
    {99, 69},   // F3
    {100, 74},  // F8
    {101, 75},  // F9
    {103, 95},  // F11
    {105, 107}, // F13: Print Screen
    {107, 78},  // F14: Scroll Lock
    {109, 76},  // F10
    {111, 96},  // F12
    {113, 127}, // F15: Pause
    {114, 118}, // Help: Insert
    {115, 110}, // Home
    {116, 112}, // Page Up
    {117, 119}, // forward Delete
    {118, 70},  // F4
    {119, 115}, // End
    {120, 68},  // F2
    {121, 117}, // Page Down
    {122, 67},  // F1
    {123, 113}, // Left
    {124, 114}, // Right
    {125, 116}, // Down
    {126, 111}, // Up
};

constexpr std::array<std::uint8_t, 128> make_index() {
  std::array<std::uint8_t, 128> index{};
  for (const Position& p : kPositions)
    index[p.key_code] = p.x_key_code;
  return index;
}

// 0: not posted (X key codes start at 8).
constexpr std::array<std::uint8_t, 128> kIndex = make_index();

}  // namespace

std::optional<std::uint8_t> x_key_code(std::uint16_t key_code) {
  if (key_code >= kIndex.size() || kIndex[key_code] == 0)
    return std::nullopt;
  return kIndex[key_code];
}

std::uint8_t held_modifier_keys(std::uint64_t flags) {
  // The side-independent bit of each modifier: Ctrl, Shift, Alt, Command.
  constexpr std::uint64_t kGeneric[4] = {0x40000, 0x20000, 0x80000, 0x100000};
  std::uint8_t held = 0;
  for (int i = 0; i < kModifierKeys; ++i)
    if (flags & kModifierDeviceBits[i])
      held |= static_cast<std::uint8_t>(1u << i);
  for (int i = 0; i < 4; ++i) {
    const auto both = static_cast<std::uint8_t>((1u << i) | (1u << (i + 4)));
    if ((flags & kGeneric[i]) && !(held & both))
      held |= static_cast<std::uint8_t>(1u << i);
  }
  return held;
}

std::optional<unsigned long> media_key_symbol(std::int64_t key_type) {
  switch (key_type) {
    case 0:
      return XF86XK_AudioRaiseVolume;
    case 1:
      return XF86XK_AudioLowerVolume;
    case 2:
      return XF86XK_MonBrightnessUp;
    case 3:
      return XF86XK_MonBrightnessDown;
    case 7:
      return XF86XK_AudioMute;
    case 16:
      return XF86XK_AudioPlay;
    case 17:
      return XF86XK_AudioNext;
    case 18:
      return XF86XK_AudioPrev;
    case 19:
      return XF86XK_AudioForward;
    case 20:
      return XF86XK_AudioRewind;
    default:
      return std::nullopt;
  }
}

}  // namespace ov::x11
