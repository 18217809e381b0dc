/*
 * Pins the exact wording of the labels, the limits at which pad values begin to count, and the
 * rules for which events yield a pair. The move test drives time through a fake clock and keeps
 * one last-move instant across batches, as a caller must. The payload test compares whole strings,
 * so a change in spacing or escaping fails it.
 */
#include "input/monitor_feed.h"

#include <gtest/gtest.h>

#include "input/test_support.h"

namespace ov::input {
namespace {

using namespace std::chrono_literals;

TEST(MonitorLabels, KeysByTheirPlaceOnAUsKeyboard) {
  // Both ends of each computed range are here, along with usages such as 45, 70 and 100 that fall
  // through to the hex form.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {4, "A"},         {29, "Z"},      {30, "1"},         {38, "9"},         {39, "0"},
      {40, "Enter"},    {41, "Esc"},    {42, "Backspace"}, {43, "Tab"},       {44, "Space"},
      {45, "key 0x2D"}, {58, "F1"},     {69, "F12"},       {70, "key 0x46"},  {74, "Home"},
      {75, "Page Up"},  {76, "Delete"}, {77, "End"},       {78, "Page Down"}, {79, "\u2192"},
      {80, "\u2190"},   {81, "\u2193"}, {82, "\u2191"},    {224, "Ctrl"},     {228, "Ctrl"},
      {225, "Shift"},   {229, "Shift"}, {226, "Alt"},      {230, "Alt"},      {227, "Win"},
      {231, "Win"},     {5, "B"},       {100, "key 0x64"},
  };
  // The usage is cast to int because a `uint8_t` would be printed as a character.
  for (const auto& [usage, label] : cases)
    EXPECT_EQ(key_label(usage), label) << int(usage);
}

TEST(MonitorLabels, MediaKeysByNameElseHexWithoutLeadingZeros) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0xB5, "next track"}, {0xB6, "previous track"}, {0xCD, "play/pause"}, {0xE2, "mute"},
      {0xE9, "volume up"},  {0xEA, "volume down"},    {0x6F, "media 0x6F"}, {0x223, "media 0x223"}};
  for (const auto& [usage, label] : cases)
    EXPECT_EQ(media_label(usage), label) << usage;
}

TEST(MonitorLabels, GamepadNamesInTableOrder) {
  GamepadValues pad;
  // All sixteen bits are set but fifteen names are expected: 0x0800 is not in the table and adds
  // nothing.
  pad.buttons = 0xFFFF;
  pad.lt = 31;
  // Exactly at the limit, so "RT" is missing from the expected label while `lt` at 31 gives "LT".
  pad.rt = 30;
  pad.lx = 8001;
  // One axis beyond the limit is enough, in either direction.
  pad.ry = -8001;
  EXPECT_EQ(gamepad_label(pad),
            "A + B + X + Y + LB + RB + View + Menu + System + L3 + R3 + \u2191 + \u2193 + \u2190 "
            "+ \u2192 + LT + left stick + right stick");
  // Every value set here sits on its limit, and the limits are exclusive.
  GamepadValues small;
  small.lx = 8000;
  small.ly = -8000;
  small.lt = 30;
  EXPECT_EQ(gamepad_label(small), "");
}

TEST(MonitorPairs, OnePairPerEventAtMostAndNoneForReleasesOrANeutralPad) {
  std::optional<MonoTime> last_move;
  const MonoTime now{};
  // Twelve events give eight pairs: the three releases and the neutral pad stay silent.
  const InputBatch batch = {
      event::Key{4, false},
      event::Button{MouseButton::middle, true},
      event::Button{MouseButton::middle, false},
      event::Scroll{1, 0},
      event::Scroll{-3, 5},
      event::Scroll{0, 2},
      event::Scroll{0, -1},
      event::Consumer{false, 0xCD},
      event::GamepadState{{}, 1},
      event::GamepadState{GamepadValues{0x0001}, 1},
      event::GamepadGone{1},
      event::Text{"\xC3\xA9\xF0\x9F\x98\x80x"},
  };
  EXPECT_EQ(monitor_pairs(batch, last_move, now),
            (std::vector<MonitorPair>{{"mouse", "middle click"},
                                      {"mouse", "scroll +1"},
                                      {"mouse", "scroll -3"},
                                      {"mouse", "scroll sideways +2"},
                                      {"mouse", "scroll sideways -1"},
                                      {"gamepad", "\u2191"},
                                      {"gamepad", "disconnected"},
                                      {"text", "\xC3\xA9\xF0\x9F\x98\x80x"}}));
  // The batch holds no move, so the instant must stay unset.
  EXPECT_FALSE(last_move);
}

TEST(MonitorPairs, MovesAreReportedAtMostOncePer150msAcrossBatches) {
  testing::FakeClock clock;
  std::optional<MonoTime> last_move;
  const InputBatch moves = {event::Move{1, 0}, event::Move{1, 0}};
  int reported = 0;
  // Batches fall at 0, 10, up to 290 ms. Moves are reported at 0 and 150 ms; the next would be due
  // at 300 ms, after the last batch. The second move of a batch finds no time elapsed and adds
  // nothing.
  for (int i = 0; i < 30; ++i) {  // 300 ms of moves, one batch every 10 ms
    reported += static_cast<int>(monitor_pairs(moves, last_move, clock.now).size());
    clock.advance(10ms);
  }
  EXPECT_EQ(reported, 2);
}

TEST(MonitorPayload, IsACompactJsonArrayOfStringPairs) {
  const std::vector<MonitorPair> pairs = {{"keyboard", "A"}, {"text", "a\"b\\c\n</script>"}};
  // Quote, backslash and newline are escaped, while the angle brackets and slash pass through
  // unchanged.
  EXPECT_EQ(monitor_payload(pairs), R"([["keyboard","A"],["text","a\"b\\c\n</script>"]])");
  EXPECT_EQ(monitor_payload({}), "[]");
}

}  // namespace
}  // namespace ov::input
