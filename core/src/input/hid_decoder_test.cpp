/*
 * Feeds byte reports to the decoders and compares the events that come out. The parameterised
 * suite plays a sequence of reports through one shared state, which is how repeats, releases and
 * chord changes are covered. The tests after it look at single gamepad fields, mostly with a fresh
 * state for each value, and at the two decoders that can be called directly with a body.
 */
#include "input/hid_decoder.h"

#include <vector>

#include <gtest/gtest.h>

namespace ov::input {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a whole 9-byte report: id, modifier bits, reserved byte and six slots. Shorter key lists
// are padded with 0, which the decoder takes as an empty slot.
Bytes keyboard(std::uint8_t modifiers, std::vector<std::uint8_t> keys) {
  Bytes r = {1, modifiers, 0};
  keys.resize(6, 0);
  r.insert(r.end(), keys.begin(), keys.end());
  return r;
}

// The right stick stays centred at 128 and both triggers at 0, so only the arguments can make the
// report differ from neutral.
Bytes gamepad(std::uint8_t lx, std::uint8_t ly, std::uint8_t hat, std::uint8_t low = 0,
              std::uint8_t high = 0) {
  return {4, lx, ly, 128, 128, 0, 0, hat, low, high};
}

InputEvent press(std::uint8_t u) {
  return event::Key{u, true};
}
InputEvent release(std::uint8_t u) {
  return event::Key{u, false};
}

// One report and the exact events, in order, that it must yield given the steps before it.
struct Step {
  Bytes report;
  InputBatch expected;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

class DecodeSequence : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeSequence, YieldsTheExpectedEventsAtEachStep) {
  HidState state;
  // A value other than the default, so that the expected gamepad events show the id being copied
  // from the state.
  state.session_id = 9;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    // A mismatch does not end the loop. Later steps still run on the state left behind, so one
    // fault may show up at several steps.
    EXPECT_EQ(decode_hid_report(state, step.report), step.expected) << "step " << i;
    ++i;
  }
}

// Sticks and triggers are all 0 here, which matches reports with the axes at 128.
GamepadValues pad_buttons(std::uint16_t b) {
  return GamepadValues{b, 0, 0, 0, 0, 0, 0};
}

// The range case uses both sides of the upper limit: 0x65 (101) is accepted and 0x66 (102) is not.
// In the wrong-length case, the 7-byte mouse report has the left button bit set; the valid
// all-zero report after it must yield nothing, which shows that the refused one left no button
// held. The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Reports, DecodeSequence,
    ::testing::Values(
        Case{"ShiftA",
             {{keyboard(0x02, {0x04}), {press(225), press(4)}},
              {keyboard(0, {}), {release(4), release(225)}}}},
        Case{"ChordChangeKeysUpBeforeModifiersAndModifiersDownBeforeKeys",
             {{keyboard(0x01, {0x05}), {press(224), press(5)}},
              {keyboard(0x02, {0x06}), {release(5), release(224), press(225), press(6)}}}},
        Case{"DuplicatesHeldOnceAndRollOverAndOutOfRangeIgnored",
             {{keyboard(0, {0x04, 0x04, 0x01, 0x66, 0x65}), {press(4), press(101)}},
              {keyboard(0, {0x04, 0x65}), {}}}},
        Case{"MouseButtonsReportChangesOnly",
             {{{2, 0x01, 0, 0, 0, 0}, {event::Button{MouseButton::left, true}}},
              {{2, 0x03, 0, 0, 0, 0}, {event::Button{MouseButton::right, true}}},
              {{2, 0xF8, 0, 0, 0, 0},
               {event::Button{MouseButton::left, false},
                event::Button{MouseButton::right, false}}}}},
        Case{"MouseMoveThenButtonsThenScrollSigned",
             {{{2, 0x04, 0xFF, 0x02, 0x81, 0x01},
               {event::Move{-1, 2}, event::Button{MouseButton::middle, true},
                event::Scroll{-127, 1}}}}},
        Case{"ConsumerHoldsOneUsage",
             {{{3, 0xCD, 0x00}, {event::Consumer{true, 0xCD}}},
              {{3, 0xCD, 0x00}, {}},
              {{3, 0xE9, 0x00}, {event::Consumer{false, 0xCD}, event::Consumer{true, 0xE9}}},
              {{3, 0x00, 0x00}, {event::Consumer{false, 0xE9}}}}},
        Case{"NeutralFirstGamepadReportIsNotRemembered",
             {{gamepad(128, 128, 8), {}},
              {gamepad(128, 128, 2), {event::GamepadState{pad_buttons(0x0008), 9}}},
              {gamepad(128, 128, 2), {}},
              {gamepad(128, 128, 8), {event::GamepadState{pad_buttons(0), 9}}}}},
        Case{
            "GamepadButtonBitsMapped",
            {{gamepad(128, 128, 8, 0xFF, 0xFF),
              {event::GamepadState{pad_buttons(0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x0100 | 0x0200 |
                                               0x0020 | 0x0010 | 0x0400 | 0x0040 | 0x0080),
                                   9}}}}},
        Case{"WrongLengthOrUnknownIdYieldsNothing",
             {{{1, 0x02, 0, 4, 0, 0, 0, 0}, {}},
              {{5, 1, 2, 3}, {}},
              {{}, {}},
              {{2, 1, 0, 0, 0, 0, 0}, {}},
              {{2, 0, 0, 0, 0, 0}, {}}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(GamepadAxes, ConvertBytesToSignedSticksWithUpPositive) {
  struct AxisCase {
    std::uint8_t byte;
    std::int16_t x;
    std::int16_t y;
  };
  const AxisCase cases[] = {
      {128, 0, 0}, {129, 258, -258}, {255, 32767, -32767}, {0, -32768, 32767}, {127, -256, 256}};
  for (const AxisCase& c : cases) {
    // A fresh state for each byte keeps one case from being compared with the last one.
    HidState state;
    auto events = decode_hid_report(state, Bytes{4, c.byte, c.byte, 128, 128, 0, 0, 8, 0, 0});
    // Byte 128 makes the whole report neutral, and a neutral first report yields no event to
    // inspect.
    if (c.byte == 128) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // The event is read by index below, so the test stops here if there is none.
    ASSERT_EQ(events.size(), 1u) << int(c.byte);
    const auto& pad = std::get<event::GamepadState>(events[0]).values;
    EXPECT_EQ(pad.lx, c.x) << int(c.byte);
    EXPECT_EQ(pad.ly, c.y) << int(c.byte);
  }
}

TEST(GamepadFields, EachByteReachesItsOwnField) {
  // Every field different, so that a swapped stick, axis direction or trigger shows.
  HidState state;
  // The expected values follow the two axis scales: bytes above 128 use 32767 / 127 with the
  // fraction cut off, bytes below it use 256.
  auto events = decode_hid_report(state, Bytes{4, 200, 100, 50, 250, 7, 9, 8, 0, 0});
  ASSERT_EQ(events.size(), 1u);
  const auto& pad = std::get<event::GamepadState>(events[0]).values;
  EXPECT_EQ(pad.lx, 18576);   // (200 - 128) * 32767 / 127
  EXPECT_EQ(pad.ly, 7168);    // up: -((100 - 128) * 256)
  EXPECT_EQ(pad.rx, -19968);  // (50 - 128) * 256
  EXPECT_EQ(pad.ry, -31476);  // up: -((250 - 128) * 32767 / 127)
  EXPECT_EQ(pad.lt, 7);
  EXPECT_EQ(pad.rt, 9);
  EXPECT_EQ(pad.buttons, 0);
}

TEST(GamepadHat, EachDirectionMapsToItsDpadBits) {
  // Spelled out again rather than shared with the decoder, so a changed entry there fails here.
  // Each value has a bit set, so even a first report yields an event.
  const std::uint16_t expected[] = {0x0001, 0x0009, 0x0008, 0x000A, 0x0002, 0x0006, 0x0004, 0x0005};
  for (std::uint8_t hat = 0; hat < 8; ++hat) {
    HidState state;
    auto events = decode_hid_report(state, gamepad(128, 128, hat));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::GamepadState>(events[0]).values.buttons, expected[hat]) << int(hat);
  }
}

TEST(DirectBodies, RefuseBodiesOfTheWrongSize) {
  HidState state;
  // Both bodies would produce events if their size were let through: 0x04 is a valid key usage,
  // and 0x01 sets the left button and moves the pointer.
  const Bytes seven(7, 0x04);
  const Bytes four(4, 0x01);
  EXPECT_TRUE(decode_keyboard_report(state, seven).empty());
  EXPECT_TRUE(decode_mouse_report(state, four).empty());
  EXPECT_TRUE(state.held_keys.empty());
  EXPECT_EQ(state.held_buttons, 0);
}

}  // namespace
}  // namespace ov::input
