/*
 * Checks the key tables against literal values: which modifier keys a flags word holds down, and
 * which X symbol a media key type becomes. No X server is needed, since the functions are called
 * with plain numbers.
 */
#include "x11/key_positions.h"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>

namespace ov::x11 {
namespace {

TEST(KeyPositions, ModifierFlagsNameTheKeysOfTheirSide) {
  EXPECT_EQ(held_modifier_keys(0x100), 0);
  EXPECT_EQ(held_modifier_keys(0x20102), 0b0000'0010);  // left Shift
  EXPECT_EQ(held_modifier_keys(0x20104), 0b0010'0000);  // right Shift
  EXPECT_EQ(held_modifier_keys(0x40001 | 0x100008 | 0x100), 0b0000'1001);
  // 0x2000 is entry 4 and 0x40 entry 6 of kModifierDeviceBits, so bits 4 and 6 are set and the
  // left keys stay clear.
  EXPECT_EQ(held_modifier_keys(0x42000 | 0x80040), 0b0101'0000);
  // A modifier without its side is the left key.
  EXPECT_EQ(held_modifier_keys(0x80000), 0b0000'0100);
}

TEST(KeyPositions, MediaKeyTypesAreTheXf86Keys) {
  EXPECT_EQ(media_key_symbol(0), XF86XK_AudioRaiseVolume);
  EXPECT_EQ(media_key_symbol(1), XF86XK_AudioLowerVolume);
  EXPECT_EQ(media_key_symbol(2), XF86XK_MonBrightnessUp);
  EXPECT_EQ(media_key_symbol(3), XF86XK_MonBrightnessDown);
  EXPECT_EQ(media_key_symbol(7), XF86XK_AudioMute);
  EXPECT_EQ(media_key_symbol(16), XF86XK_AudioPlay);
  EXPECT_EQ(media_key_symbol(17), XF86XK_AudioNext);
  EXPECT_EQ(media_key_symbol(18), XF86XK_AudioPrev);
  EXPECT_EQ(media_key_symbol(19), XF86XK_AudioForward);
  EXPECT_EQ(media_key_symbol(20), XF86XK_AudioRewind);
  EXPECT_FALSE(media_key_symbol(4));
  // Codes without a position must give none, not key code 0.
  EXPECT_FALSE(x_key_code(52));
  EXPECT_FALSE(x_key_code(200));
}

}  // namespace
}  // namespace ov::x11
