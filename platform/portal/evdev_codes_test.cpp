/*
 * Checks the conversions from the program's key, button, media and wheel values to Linux evdev
 * ones, and the reading of the desktop's name. The tests go mostly by tables of input and expected
 * output, and stream the input into the failure message so that a broken row names itself.
 * Expected codes come from the kernel's header, so a wrong entry cannot hide behind an equally
 * wrong copied number.
 */
#include "portal/evdev_codes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace ov::portal {
namespace {

TEST(EvdevCodes, TheDesktopIsReadFromItsListOfNames) {
  // Names are compared whole between the colons: "xGNOME" is no match, while "GNOME-Classic:GNOME"
  // matches by its second name. KDE wins over GNOME when both are listed.
  const std::pair<const char*, Desktop> cases[] = {
      {"GNOME", Desktop::gnome},       {"ubuntu:GNOME", Desktop::gnome},
      {"KDE", Desktop::kde},           {"GNOME:KDE", Desktop::kde},
      {"XFCE", Desktop::other},        {"", Desktop::other},
      {"GNOME-Classic:GNOME", Desktop::gnome}, {"xGNOME", Desktop::other},
  };
  for (const auto& [text, desktop] : cases)
    EXPECT_EQ(desktop_from(text), desktop) << text;
}

TEST(EvdevCodes, KeysGoToTheEvdevCodeOfTheSamePosition) {
  // The codes follow no numeric order (18 is 1 but 29 is 0), so each needs its own row. Left and
  // right modifiers stay apart: 55 is the left Meta key, 54 the right.
  const std::pair<std::uint16_t, std::int32_t> cases[] = {
      {0, KEY_A},         {6, KEY_Z},          {16, KEY_Y},        {12, KEY_Q},
      {18, KEY_1},        {29, KEY_0},         {36, KEY_ENTER},    {48, KEY_TAB},
      {49, KEY_SPACE},    {51, KEY_BACKSPACE}, {53, KEY_ESC},      {10, KEY_102ND},
      {55, KEY_LEFTMETA}, {54, KEY_RIGHTMETA}, {56, KEY_LEFTSHIFT}, {59, KEY_LEFTCTRL},
      {58, KEY_LEFTALT},  {61, KEY_RIGHTALT},  {62, KEY_RIGHTCTRL}, {122, KEY_F1},
      {111, KEY_F12},     {126, KEY_UP},       {123, KEY_LEFT},    {117, KEY_DELETE},
      {76, KEY_KPENTER},  {82, KEY_KP0},       {115, KEY_HOME},    {121, KEY_PAGEDOWN},
  };
  for (const auto& [mac, evdev] : cases)
    EXPECT_EQ(evdev_key_code(mac), std::optional<std::int32_t>(evdev)) << mac;
  // 52 lies among the mapped codes yet has no key; 128 and 0xFFFF lie above those listed.
  EXPECT_EQ(evdev_key_code(52), std::nullopt);
  EXPECT_EQ(evdev_key_code(128), std::nullopt);
  EXPECT_EQ(evdev_key_code(0xFFFF), std::nullopt);
}

TEST(EvdevCodes, ButtonsAndMediaKeys) {
  EXPECT_EQ(evdev_button(0), BTN_LEFT);
  EXPECT_EQ(evdev_button(1), BTN_RIGHT);
  EXPECT_EQ(evdev_button(2), BTN_MIDDLE);
  const std::pair<std::int64_t, std::int32_t> media[] = {
      {0, KEY_VOLUMEUP},      {1, KEY_VOLUMEDOWN},   {2, KEY_BRIGHTNESSUP},
      {3, KEY_BRIGHTNESSDOWN}, {7, KEY_MUTE},        {16, KEY_PLAYPAUSE},
      {17, KEY_NEXTSONG},     {18, KEY_PREVIOUSSONG}, {19, KEY_FASTFORWARD},
      {20, KEY_REWIND},
  };
  for (const auto& [type, key] : media)
    EXPECT_EQ(evdev_media_key(type), std::optional<std::int32_t>(key)) << type;
  EXPECT_EQ(evdev_media_key(4), std::nullopt);
}

// One wheel line up scrolls up: the portal's discrete steps are positive downwards (and to
// the right) on GNOME and KDE alike, as tried on both.
TEST(EvdevCodes, WheelLinesBecomeStepsTheOtherWayRound) {
  struct Case {
    std::int32_t wheel1, wheel2;
    AxisSteps steps;
  };
  // wheel1 gives the first step and wheel2 the second. INT32_MIN has no positive counterpart in 32
  // bits, so its negation stops at INT32_MAX instead of overflowing.
  const Case cases[] = {
      {1, 0, {-1, 0}}, {-3, 0, {3, 0}}, {0, 2, {0, -2}}, {0, -1, {0, 1}},
      {2, -2, {-2, 2}}, {INT32_MIN, 0, {INT32_MAX, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(axis_steps(c.wheel1, c.wheel2), c.steps) << c.wheel1 << " " << c.wheel2;
}

}  // namespace
}  // namespace ov::portal
