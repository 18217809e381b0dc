/*
 * Checks which system events come out when batches of input events go through the Injector, using
 * a recording poster and a clock that the tests move by hand. Most tests share a fixture: they
 * post a batch, take the recorded events and compare them with numbers written out here. The
 * Injector's state (held keys and buttons, last press, last move, remainders) lives on between
 * posts, so the order of steps within a test matters and loops over cases reset what would leak.
 * The tests on cancelling and on room for text build their own Injector over a poster that
 * forwards to the recorder and changes one behaviour.
 */
#include "input/injector.h"

#include <gtest/gtest.h>

#include "input/test_support.h"
#include "ports/recording_event_poster.h"

namespace ov::input {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ForwardingPoster;

// Members are built in the order they are declared, and injector_ takes a reference to poster_ and
// a time source from clock_, so it must stay the last of the three.
class InjectorTest : public ::testing::Test {
 protected:
  // Runs on the fixture's one Injector, so modifiers, buttons and click counts from an earlier
  // call still apply to this batch.
  void post(InputBatch batch, const std::atomic<bool>* cancel = nullptr) {
    post_input_events(injector_, batch, cancel);
  }
  // Copies the recorded events out before clearing them, so each call returns just what was posted
  // since the call before. Tests also call it to throw away the events of their setup.
  std::vector<PostedEvent> take() {
    auto out = poster_.posted();
    poster_.clear_posted();
    return out;
  }
  // A wrong number of events is reported but does not end the test. The default event returned for
  // an empty list keeps the caller's next reads off a missing element.
  PostedEvent only() {
    auto events = take();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? PostedEvent{} : events[0];
  }

  FakeClock clock_;
  RecordingEventPoster poster_;
  Injector injector_{poster_, clock_.source()};
};

// A modifier goes out as a flags-changed event (12) instead of key-down (10) or key-up (11). Its
// press already carries its own flags, 0x100 | 0x20002 = 0x20102, and its release no longer does,
// which leaves 0x100. The modifier state must therefore be updated before the flags are worked
// out.
TEST_F(InjectorTest, ShiftAPostsFlagsChangedAroundTheKeyWithTheShiftFlags) {
  post({event::Key{225, true}, event::Key{4, true}, event::Key{4, false}, event::Key{225, false}});
  auto events = take();
  ASSERT_EQ(events.size(), 4u);
  const std::uint32_t types[] = {12, 10, 11, 12};
  const std::uint16_t codes[] = {56, 0, 0, 56};
  const std::uint64_t flags[] = {0x20102, 0x20102, 0x20102, 0x100};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].type, types[i]) << i;
    EXPECT_EQ(events[i].key_code, codes[i]) << i;
    EXPECT_EQ(events[i].flags, flags[i]) << i;
    EXPECT_EQ(events[i].field(event_field::kSourceUserData), kPostedEventTag) << i;
  }
}

TEST_F(InjectorTest, KeyCodesAndExtraFlagsFollowTheTables) {
  struct Case {
    std::uint8_t usage;
    std::uint16_t code;
    std::uint64_t flags;
  };
  // A sample of each flag group: 0x800000 marks function and navigation keys, 0x200000 the keypad,
  // and arrows carry both, 0xA00000. Usages 49 and 50 share key code 42.
  const Case cases[] = {
      {4, 0, 0x100},       {29, 6, 0x100},      {30, 18, 0x100},     {39, 29, 0x100},
      {40, 36, 0x100},     {44, 49, 0x100},     {49, 42, 0x100},     {50, 42, 0x100},
      {57, 57, 0x100},     {58, 122, 0x800100}, {62, 96, 0x800100},  {69, 111, 0x800100},
      {70, 105, 0x800100}, {72, 113, 0x800100}, {73, 114, 0x800100}, {76, 117, 0x800100},
      {78, 121, 0x800100}, {79, 124, 0xA00100}, {82, 126, 0xA00100}, {83, 71, 0x200100},
      {84, 75, 0x200100},  {88, 76, 0x200100},  {93, 87, 0x200100},  {98, 82, 0x200100},
      {99, 65, 0x200100},  {100, 10, 0x100},
  };
  // These keys are never released, so the exact flags of the later ones also show that a held
  // ordinary key adds nothing to them.
  for (const Case& c : cases) {
    post({event::Key{c.usage, true}});
    auto e = only();
    EXPECT_EQ(e.type, event_type::kKeyDown) << int(c.usage);
    EXPECT_EQ(e.key_code, c.code) << int(c.usage);
    EXPECT_EQ(e.flags, c.flags) << int(c.usage);
  }
  // Usages without a key code post nothing. 3 and 101 lie just outside the key table's range of 4
  // to 100, and 223 and 232 just outside the modifiers' 224 to 231.
  for (std::uint8_t usage : {0, 3, 101, 102, 150, 223, 232, 255}) {
    post({event::Key{usage, true}});
    EXPECT_TRUE(take().empty()) << int(usage);
  }
}

// Every key of the keyboard usage page against the virtual key codes of a US keyboard, written
// out here apart from the program's own table.
TEST_F(InjectorTest, EveryUsageHasItsKeyCode) {
  constexpr std::uint64_t plain = 0x100, fn = 0x800100, arrow = 0xA00100, pad = 0x200100;
  struct Key {
    std::uint8_t usage;
    std::uint16_t code;
    std::uint64_t flags;
  };
  const Key keys[] = {
      // a b c d e f g h i j k l m
      {4, 0, plain}, {5, 11, plain}, {6, 8, plain}, {7, 2, plain}, {8, 14, plain},
      {9, 3, plain}, {10, 5, plain}, {11, 4, plain}, {12, 34, plain}, {13, 38, plain},
      {14, 40, plain}, {15, 37, plain}, {16, 46, plain},
      // n o p q r s t u v w x y z
      {17, 45, plain}, {18, 31, plain}, {19, 35, plain}, {20, 12, plain}, {21, 15, plain},
      {22, 1, plain}, {23, 17, plain}, {24, 32, plain}, {25, 9, plain}, {26, 13, plain},
      {27, 7, plain}, {28, 16, plain}, {29, 6, plain},
      // 1 2 3 4 5 6 7 8 9 0
      {30, 18, plain}, {31, 19, plain}, {32, 20, plain}, {33, 21, plain}, {34, 23, plain},
      {35, 22, plain}, {36, 26, plain}, {37, 28, plain}, {38, 25, plain}, {39, 29, plain},
      // return escape backspace tab space - = [ ] \ non-US-# ; ' ` , . / caps-lock
      {40, 36, plain}, {41, 53, plain}, {42, 51, plain}, {43, 48, plain}, {44, 49, plain},
      {45, 27, plain}, {46, 24, plain}, {47, 33, plain}, {48, 30, plain}, {49, 42, plain},
      {50, 42, plain}, {51, 41, plain}, {52, 39, plain}, {53, 50, plain}, {54, 43, plain},
      {55, 47, plain}, {56, 44, plain}, {57, 57, plain},
      // F1 to F12
      {58, 122, fn}, {59, 120, fn}, {60, 99, fn}, {61, 118, fn}, {62, 96, fn}, {63, 97, fn},
      {64, 98, fn}, {65, 100, fn}, {66, 101, fn}, {67, 109, fn}, {68, 103, fn}, {69, 111, fn},
      // print-screen (F13) scroll-lock (F14) pause (F15) insert (help) home page-up
      // forward-delete end page-down
      {70, 105, fn}, {71, 107, fn}, {72, 113, fn}, {73, 114, fn}, {74, 115, fn},
      {75, 116, fn}, {76, 117, fn}, {77, 119, fn}, {78, 121, fn},
      // right left down up
      {79, 124, arrow}, {80, 123, arrow}, {81, 125, arrow}, {82, 126, arrow},
      // num-lock (clear), keypad / * - + enter
      {83, 71, pad}, {84, 75, pad}, {85, 67, pad}, {86, 78, pad}, {87, 69, pad}, {88, 76, pad},
      // keypad 1 to 9, 0, period
      {89, 83, pad}, {90, 84, pad}, {91, 85, pad}, {92, 86, pad}, {93, 87, pad}, {94, 88, pad},
      {95, 89, pad}, {96, 91, pad}, {97, 92, pad}, {98, 82, pad}, {99, 65, pad},
      // non-US backslash
      {100, 10, plain},
  };
  // Usages 4 to 100 make 97 entries. Together with the check in the loop that entry i has usage 4
  // + i, this proves that none is missing or listed twice.
  ASSERT_EQ(std::size(keys), 97u);
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const Key& k = keys[i];
    ASSERT_EQ(k.usage, 4 + i) << "the table above skips a usage";
    // The release has to repeat the key code and extra flags of the press, so both events are held
    // against the same row.
    post({event::Key{k.usage, true}, event::Key{k.usage, false}});
    auto events = take();
    ASSERT_EQ(events.size(), 2u) << int(k.usage);
    for (const PostedEvent& e : events) {
      EXPECT_EQ(e.key_code, k.code) << int(k.usage);
      EXPECT_EQ(e.flags, k.flags) << int(k.usage);
    }
  }
}

// Index i stands for usage 224 + i, the same order as the bits of held_modifiers. Each value joins
// a bit for the kind of modifier with one for its side: both shifts have 0x20000, the left adds 2
// and the right 4.
TEST_F(InjectorTest, EachModifierHasItsKeyCodeAndFlags) {
  const std::uint16_t codes[] = {59, 56, 58, 55, 62, 60, 61, 54};
  const std::uint64_t flags[] = {0x40001, 0x20002, 0x80020, 0x100008,
                                 0x42000, 0x20004, 0x80040, 0x100010};
  for (std::uint8_t i = 0; i < 8; ++i) {
    post({event::Key{static_cast<std::uint8_t>(224 + i), true}});
    auto down = only();
    EXPECT_EQ(down.type, event_type::kFlagsChanged);
    EXPECT_EQ(down.key_code, codes[i]);
    EXPECT_EQ(down.flags, 0x100 | flags[i]);
    // Released before the next modifier is tried, since flags of held modifiers add up and would
    // show in the next row.
    post({event::Key{static_cast<std::uint8_t>(224 + i), false}});
    EXPECT_EQ(only().flags, 0x100u);
  }
  // Held modifiers add up, and reach mouse events too.
  post({event::Key{224, true}, event::Key{231, true}, event::Button{MouseButton::left, true}});
  // The last event of the batch is the button press. With usages 224 and 231 held its flags are
  // 0x100 | 0x40001 | 0x100010 = 0x140111.
  EXPECT_EQ(take().back().flags, 0x100u | 0x40001 | 0x100010);
}

using Clicks = std::pair<std::int64_t, std::int64_t>;

// Walks one series of presses, each judged against the one before it: time, place and button must
// all fit for the count to grow, and a press that fails one of them starts again at 1.
TEST_F(InjectorTest, DoubleClicksNeedTheSameButtonWithin500msAnd5Points) {
  poster_.set_cursor(Point{100, 100});
  // Returns the counts of the press and of its release, which must agree when nothing else touches
  // the button in between.
  auto press_release = [&](MouseButton b) {
    post({event::Button{b, true}, event::Button{b, false}});
    auto events = take();
    EXPECT_EQ(events.size(), 2u);
    return std::pair{*events[0].field(event_field::kMouseClickState),
                     *events[1].field(event_field::kMouseClickState)};
  };
  EXPECT_EQ(press_release(MouseButton::left), (Clicks{1, 1}));
  clock_.advance(300ms);
  poster_.set_cursor(Point{102, 100});
  EXPECT_EQ(press_release(MouseButton::left), (Clicks{2, 2}));
  clock_.advance(100ms);
  EXPECT_EQ(press_release(MouseButton::left), (Clicks{3, 3}));
  clock_.advance(600ms);
  EXPECT_EQ(press_release(MouseButton::left), (Clicks{1, 1}));
  clock_.advance(10ms);
  EXPECT_EQ(press_release(MouseButton::right), (Clicks{1, 1}));
  clock_.advance(10ms);
  // The last press was at x = 102, so 107 is exactly 5 points away, which is already too far. Only
  // 10 ms have passed and the button is the same, so distance alone restarts the count.
  poster_.set_cursor(Point{107, 100});
  EXPECT_EQ(press_release(MouseButton::right), (Clicks{1, 1}));
  clock_.advance(499ms);
  // The press that restarted the count is the new reference: 499 ms later at the same spot this
  // one becomes the second click.
  EXPECT_EQ(press_release(MouseButton::right), (Clicks{2, 2}));
}

TEST_F(InjectorTest, DoubleClickLimitsHoldInYAndAtExactly500ms) {
  struct Case {
    std::chrono::milliseconds after;
    Point second;
    std::int64_t count;
  };
  // Both limits are exclusive: 5 points or 500 ms no longer count. Distance is taken per axis:
  // (104.9, 95.1) is 4.9 away in x and in y, about 6.9 in a straight line, and still makes a
  // double click.
  const Case cases[] = {
      {499ms, {100, 104.9}, 2}, {499ms, {100, 105}, 1}, {499ms, {100, 95}, 1},
      {499ms, {104.9, 95.1}, 2}, {500ms, {100, 100}, 1},
  };
  for (const Case& c : cases) {
    // Forgets the press of the case before, so that the first press here counts 1 whatever the
    // clock and cursor say.
    injector_.last_click_at.reset();
    poster_.set_cursor(Point{100, 100});
    post({event::Button{MouseButton::left, true}, event::Button{MouseButton::left, false}});
    take();
    clock_.advance(c.after);
    poster_.set_cursor(c.second);
    post({event::Button{MouseButton::left, true}, event::Button{MouseButton::left, false}});
    auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].field(event_field::kMouseClickState), c.count)
        << c.after.count() << "ms " << c.second.x << "," << c.second.y;
    EXPECT_EQ(events[1].field(event_field::kMouseClickState), c.count);
    clock_.advance(1s);
  }
}

// Phones share the buttons: a press that comes while another phone holds the button gets its
// count, but the release that lets the button go does not repeat it.
TEST_F(InjectorTest, AReleaseRepeatsTheCountOfThePressThatHeldTheButton) {
  poster_.set_cursor(Point{100, 100});
  post({event::Button{MouseButton::left, true}});  // phone A
  EXPECT_EQ(only().field(event_field::kMouseClickState), 1);
  clock_.advance(100ms);
  post({event::Button{MouseButton::left, true}});  // phone B, while A holds it
  EXPECT_EQ(only().field(event_field::kMouseClickState), 2);
  // The latest press counted 2 but found the button already down, so that count belongs to no
  // release and this one falls back to 1.
  post({event::Button{MouseButton::left, false}});  // A lets go
  EXPECT_EQ(only().field(event_field::kMouseClickState), 1);
  post({event::Button{MouseButton::left, false}});  // B's release finds the button up
  EXPECT_EQ(only().field(event_field::kMouseClickState), 1);

  // One phone's own double click is unchanged.
  clock_.advance(1s);
  // A second has passed since the last press, so this press starts at 1 and the one 100 ms later
  // reaches 2. It found the button up, so its release may repeat the 2.
  post({event::Button{MouseButton::left, true}, event::Button{MouseButton::left, false}});
  take();
  clock_.advance(100ms);
  post({event::Button{MouseButton::left, true}, event::Button{MouseButton::left, false}});
  auto events = take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].field(event_field::kMouseClickState), 2);
}

// A release without a press is still posted, with click count 1. Left and right have event types
// of their own, while the middle button uses 25 and 26 and is told apart by its number, 2.
TEST_F(InjectorTest, ButtonEventTypesAndTheReleaseOfAButtonNeverPressed) {
  struct Case {
    MouseButton b;
    std::uint32_t down, up, number;
  };
  const Case cases[] = {{MouseButton::left, 1, 2, 0},
                        {MouseButton::right, 3, 4, 1},
                        {MouseButton::middle, 25, 26, 2}};
  for (const Case& c : cases) {
    post({event::Button{c.b, false}});
    auto stray = only();
    EXPECT_EQ(stray.type, c.up);
    EXPECT_EQ(stray.field(event_field::kMouseClickState), 1);
    post({event::Button{c.b, true}});
    auto down = only();
    EXPECT_EQ(down.type, c.down);
    EXPECT_EQ(down.button, c.number);
    // No test step placed the cursor: (960, 540) is where the recording poster starts, and later
    // tests count from it too.
    EXPECT_EQ(down.location, (Point{960, 540}));
    post({event::Button{c.b, false}});
    EXPECT_EQ(only().type, c.up);
  }
}

TEST_F(InjectorTest, MovesAreAcceleratedByTheirSpeed) {
  // Reaches 10000 points to each side of the origin, so that no edge shortens the largest move,
  // 350 points, and the location shows the acceleration alone.
  poster_.set_displays(std::vector<DisplayBounds>{{-10000, -10000, 20000, 20000}});
  struct Case {
    std::int32_t dx, dy;
    double moved_x, moved_y;
  };
  // The factor depends on the length of the whole movement and is applied to both axes, which
  // keeps the direction: (-3, 4) has length 5 and is multiplied by 1.25. The expected values fit 1
  // + (length - 2) / 12, held between 1 and 3.5, so 20 gives 2.5 and both 32 and 100 give 3.5.
  const Case cases[] = {{1, 0, 1, 0},     {2, 0, 2, 0},      {20, 0, 50, 0},
                        {100, 0, 350, 0}, {0, -32, 0, -112}, {-3, 4, -3 * 1.25, 4 * 1.25}};
  for (const Case& c : cases) {
    poster_.set_cursor(Point{0, 0});
    // The clock stands still in this loop, so without this reset the previous move's target would
    // win over the cursor just set.
    injector_.last_move_at.reset();
    injector_.remainder_x = injector_.remainder_y = 0;
    post({event::Move{c.dx, c.dy}});
    auto e = only();
    EXPECT_EQ(e.type, event_type::kMouseMoved);
    EXPECT_DOUBLE_EQ(e.location.x, c.moved_x) << c.dx << "," << c.dy;
    EXPECT_DOUBLE_EQ(e.location.y, c.moved_y) << c.dx << "," << c.dy;
  }
}

TEST_F(InjectorTest, DeltaFieldsCarryTheRoundedMovementAndKeepTheRemainder) {
  std::vector<std::int64_t> deltas;
  for (int i = 0; i < 4; ++i) {
    post({event::Move{3, 0}});
    deltas.push_back(*only().field(event_field::kMouseDeltaX));
  }
  // A move of 3 is accelerated to 3.25. The deltas round 3.25, 3.5, 2.75 and 3, carrying
  // remainders of 0.25, -0.5, -0.25 and 0. They add up to 13, exactly the distance moved, where
  // rounding each move alone would give 12.
  EXPECT_EQ(deltas, (std::vector<std::int64_t>{3, 4, 3, 3}));
  EXPECT_DOUBLE_EQ(injector_.remainder_x, 0);
  // The position is not rounded: four moves of 3.25 put the cursor 13 points on. The clock stands
  // still, so each move builds on the target of the one before.
  EXPECT_DOUBLE_EQ(poster_.cursor_position()->x, 960 + 13);

  // The same in y, upwards, with its own remainder.
  deltas.clear();
  for (int i = 0; i < 4; ++i) {
    post({event::Move{0, -3}});
    const PostedEvent e = only();
    EXPECT_EQ(e.field(event_field::kMouseDeltaX), 0);
    deltas.push_back(*e.field(event_field::kMouseDeltaY));
  }
  EXPECT_EQ(deltas, (std::vector<std::int64_t>{-3, -4, -3, -3}));
  EXPECT_DOUBLE_EQ(injector_.remainder_y, 0);
  EXPECT_DOUBLE_EQ(poster_.cursor_position()->y, 540 - 13);
}

// A target on some display is taken as it is. Otherwise it is pulled back into the display the
// cursor started from, whose last position is one point inside the right or bottom edge, 1919 for
// a width of 1920.
TEST_F(InjectorTest, MovesStayOnTheDisplayTheCursorWasOn) {
  poster_.set_displays(std::vector<DisplayBounds>{{0, 0, 1920, 1080}, {1920, 0, 1280, 400}});
  struct Case {
    Point start;
    std::int32_t dx, dy;
    Point end;
  };
  // Targets here are accelerated first. In the first case 100 becomes 350 and leads to (2260,
  // 500), below the 400-point-high second display, so the cursor stays on the first. In the third,
  // 40 becomes 140 and (2040, 100) is on the second display.
  const Case cases[] = {
      {{1910, 500}, 100, 0, {1919, 500}},  // a move to a spot no display covers
      {{1910, 500}, 2, 0, {1912, 500}},
      {{1900, 100}, 40, 0, {2040, 100}},   // onto the next display: allowed
      {{3000, 300}, 0, 100, {3000, 399}},  // bottom edge of the second display
      {{5, 5}, -100, -100, {0, 0}},        // left and top edges
      {{-50, -50}, -1, 0, {0, 0}},         // off every display: the first one holds it
  };
  for (const Case& c : cases) {
    poster_.set_cursor(c.start);
    injector_.last_move_at.reset();
    injector_.remainder_x = injector_.remainder_y = 0;
    post({event::Move{c.dx, c.dy}});
    auto e = only();
    EXPECT_EQ(e.location, c.end) << c.start.x << "," << c.start.y;
  }
  // The delta fields keep the whole movement even when the position was held at the edge.
  poster_.set_cursor(Point{1910, 500});
  injector_.last_move_at.reset();
  post({event::Move{100, 0}});
  // The cursor could go just 9 points, to 1919, yet the delta is the full 350, so a reader of the
  // deltas still sees movement at the edge. The last case above moved by a whole point and left no
  // remainder to disturb the number.
  EXPECT_EQ(only().field(event_field::kMouseDeltaX), 350);
}

// One point inside the right edge would be 99.5 here, left of the origin at 100. The limits cross,
// and the origin has to win.
TEST_F(InjectorTest, ADisplayNarrowerThanOnePointHoldsTheCursorAtItsOrigin) {
  poster_.set_displays(std::vector<DisplayBounds>{{100, 200, 0.5, 0}});
  poster_.set_cursor(Point{100, 200});
  post({event::Move{5, 5}});
  EXPECT_EQ(only().location, (Point{100, 200}));
}

TEST_F(InjectorTest, WithoutDisplaysTheTargetStands) {
  // Covers both an absent display list and an empty one. Neither gives bounds to hold the cursor
  // in, so even a negative target is kept.
  for (auto displays : {std::optional<std::vector<DisplayBounds>>{},
                        std::optional<std::vector<DisplayBounds>>{std::vector<DisplayBounds>{}}}) {
    poster_.set_displays(displays);
    poster_.set_cursor(Point{-500, -500});
    injector_.last_move_at.reset();
    post({event::Move{-1, 0}});
    EXPECT_EQ(only().location, (Point{-501, -500}));
  }
}

TEST_F(InjectorTest, HeldButtonsTurnMovesIntoDrags) {
  struct Case {
    std::vector<MouseButton> held;
    std::uint32_t type, number;
  };
  // A move has one type, so with several buttons held the order is left, then right, then middle,
  // whichever was pressed first. Without a held button it is a plain move, type 5.
  const Case cases[] = {{{}, 5, 0},
                        {{MouseButton::left}, 6, 0},
                        {{MouseButton::right}, 7, 1},
                        {{MouseButton::middle}, 27, 2},
                        {{MouseButton::right, MouseButton::left}, 6, 0},
                        {{MouseButton::middle, MouseButton::right}, 7, 1}};
  for (const Case& c : cases) {
    InputBatch batch;
    for (MouseButton b : c.held)
      batch.emplace_back(event::Button{b, true});
    batch.emplace_back(event::Move{1, 1});
    // Lets the buttons go again, or they would still be held in the next case and change the type
    // of its move.
    for (MouseButton b : c.held)
      batch.emplace_back(event::Button{b, false});
    post(batch);
    auto events = take();
    // Each held button posted one press before the move, so the move's index equals their number.
    const PostedEvent& move = events[c.held.size()];
    EXPECT_EQ(move.type, c.type);
    EXPECT_EQ(move.button, c.number);
  }
}

TEST_F(InjectorTest, TheCursorPositionLagsBehindPostedMoves) {
  // From here on posted moves leave the reported position alone, which imitates a system that has
  // not caught up yet.
  poster_.set_cursor_follows_mouse_events(false);
  poster_.set_cursor(Point{500, 500});
  post({event::Move{1, 0}});
  take();
  // The system still reports the old place: the move target counts.
  post({event::Button{MouseButton::left, true}});
  EXPECT_EQ(only().location, (Point{501, 500}));
  // Later, the real mouse went elsewhere: the system's position counts.
  clock_.advance(150ms);
  poster_.set_cursor(Point{10, 10});
  post({event::Button{MouseButton::left, false}});
  EXPECT_EQ(only().location, (Point{10, 10}));
  // Without any position the cursor counts as at (0, 0).
  poster_.set_cursor(std::nullopt);
  post({event::Button{MouseButton::left, true}});
  EXPECT_EQ(only().location, (Point{0, 0}));
}

// Each of the three reasons to trust the last move's target over the system's position, alone.
TEST_F(InjectorTest, EachCursorLagRuleHoldsOnItsOwn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    Point system;  // what the system reports after the move from (500, 500) to (612, 500)
    bool target;
  };
  // Each row leaves one rule to decide. The age limit is exclusive, since 100 ms is already too
  // old. The 3 points are inclusive and taken per axis, as (609, 503) is 3 off in x and in y. A
  // report near the origin also counts as lag, because it may be the position from before the
  // move.
  const Case cases[] = {
      {"soon after the move", 99ms, {100, 100}, true},
      {"100 ms after it", 100ms, {100, 100}, false},
      {"near the target", 150ms, {609, 503}, true},
      {"near the origin", 150ms, {503, 497}, true},
      {"more than 3 points from both", 150ms, {550, 503.5}, false},
  };
  poster_.set_cursor_follows_mouse_events(false);
  for (const Case& c : cases) {
    poster_.set_cursor(Point{500, 500});
    injector_.last_move_at.reset();
    injector_.remainder_x = injector_.remainder_y = 0;
    // 32 is long enough for the full factor, so the target lies 112 points from the origin and a
    // spot near one is never near the other.
    post({event::Move{32, 0}});  // accelerated 3.5 times
    ASSERT_EQ(only().location, (Point{612, 500}));
    clock_.advance(c.after);
    poster_.set_cursor(c.system);
    EXPECT_EQ(cursor_location(injector_), (c.target ? Point{612, 500} : c.system)) << c.name;
  }
}

// Asking the system where the cursor is costs a round trip to it; while the last move's target
// counts whatever the answer, the system is not asked.
TEST_F(InjectorTest, TheSystemIsAskedForTheCursorOnlyOnceTheLastMoveIsOld) {
  class CountingPoster final : public ForwardingPoster {
   public:
    using ForwardingPoster::ForwardingPoster;
    std::optional<Point> cursor_position() override {
      ++asked;
      return ForwardingPoster::cursor_position();
    }
    int asked = 0;
  } counting(poster_);
  // The fixture's Injector talks to poster_ directly, so this one is built over the counting
  // poster. Events are still forwarded to poster_, where take() finds them.
  Injector injector(counting, clock_.source());
  struct Step {
    const char* name;
    std::chrono::milliseconds after;  // since the step before
    InputEvent event;
    int asked;  // cursor queries the step makes
  };
  // Age is counted from the last move, not the last event: the press at 99 ms does not renew it,
  // so the release 1 ms later reaches 100 ms and asks. The first move has no earlier target and
  // must ask too.
  const Step steps[] = {
      {"the first move", 0ms, event::Move{1, 0}, 1},
      {"a move right after it", 10ms, event::Move{1, 0}, 0},
      {"a press 99 ms after the last move", 99ms, event::Button{MouseButton::left, true}, 0},
      {"a release 100 ms after it", 1ms, event::Button{MouseButton::left, false}, 1},
      {"a move after the pause", 200ms, event::Move{1, 0}, 1},
  };
  for (const Step& step : steps) {
    clock_.advance(step.after);
    const int before = counting.asked;
    const InputEvent batch[] = {step.event};
    post_input_events(injector, batch);
    EXPECT_EQ(counting.asked - before, step.asked) << step.name;
  }
  EXPECT_EQ(take().size(), std::size(steps));
}

TEST_F(InjectorTest, ScrollingIsInLinesWithThePanReversed) {
  // The held modifier posts an event of its own, so the scrolls are at indexes 1 and 2. The first
  // value goes to wheel1 unchanged, and the second to wheel2 with its sign turned.
  post({event::Key{227, true}, event::Scroll{1, 2}, event::Scroll{-3, 0}});
  auto events = take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].type, event_type::kScrollWheel);
  EXPECT_EQ(events[1].wheel1, 1);
  EXPECT_EQ(events[1].wheel2, -2);
  EXPECT_EQ(events[1].wheel3, 0);
  EXPECT_EQ(events[1].flags, 0x100u | 0x100008);
  EXPECT_EQ(events[1].field(event_field::kSourceUserData), kPostedEventTag);
  EXPECT_EQ(events[2].wheel1, -3);
}

TEST_F(InjectorTest, MediaKeysAreSystemDefinedEventsWithoutTheTag) {
  struct Case {
    std::uint16_t usage;
    std::int64_t type;
  };
  // Two usages may lead to the same key type: 0xB7 and 0xCD both give 16.
  const Case cases[] = {{0x6F, 2},  {0x70, 3},  {0xB3, 19}, {0xB4, 20}, {0xB5, 17}, {0xB6, 18},
                        {0xB7, 16}, {0xCD, 16}, {0xE2, 7},  {0xE9, 0},  {0xEA, 1}};
  for (const Case& c : cases) {
    post({event::Consumer{true, c.usage}, event::Consumer{false, c.usage}});
    auto events = take();
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const std::int64_t state = i == 0 ? 0xA00 : 0xB00;
      const PostedEvent& e = events[i];
      ASSERT_TRUE(e.media);
      EXPECT_EQ(e.type, 14u);
      EXPECT_EQ(e.media->subtype, 8);
      // data1 holds the key type above the low 16 bits and the state below: type 16 pressed is 16
      // * 65536 + 0xA00 = 0x100A00. A release has 0xB00 in place of 0xA00.
      EXPECT_EQ(e.media->data1, c.type * 65536 + state) << c.usage;
      EXPECT_EQ(e.media->data2, -1);
      EXPECT_EQ(e.media->modifier_flags, static_cast<std::uint64_t>(state));
      EXPECT_EQ(e.media->location, (Point{0, 0}));
      EXPECT_TRUE(e.fields.empty());
    }
  }
  post({event::Consumer{true, 0xCD}});
  EXPECT_EQ(only().media->data1, 0x100A00);
  // Usages without a media key type, 0 among them, are passed over without an event.
  post({event::Consumer{true, 0x30}, event::Consumer{true, 0}});
  EXPECT_TRUE(take().empty());
}

// Reads the events as pairs of key-down and key-up, so it must be given complete pairs. Each pair
// becomes one entry, its text or "key" with the code, after checking that both halves agree.
std::vector<std::string> typed(const std::vector<PostedEvent>& events) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < events.size(); i += 2) {
    const PostedEvent& down = events[i];
    const PostedEvent& up = events[i + 1];
    EXPECT_EQ(down.type, event_type::kKeyDown);
    EXPECT_EQ(up.type, event_type::kKeyUp);
    EXPECT_EQ(down.key_code, up.key_code);
    EXPECT_EQ(down.text, up.text);
    EXPECT_EQ(down.flags, 0x100u);
    EXPECT_EQ(up.flags, 0x100u);
    EXPECT_EQ(down.field(event_field::kSourceUserData), kPostedEventTag);
    out.push_back(down.text ? down.text_utf8() : "key " + std::to_string(down.key_code));
  }
  return out;
}

TEST_F(InjectorTest, TextIsTypedInChunksWithTabAndLineFeedAsKeys) {
  struct Case {
    std::string text;
    std::vector<std::string> typed;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // A carriage return is dropped, so "\r\n" gives a single key 36. After 19 units the emoji's two
  // would make 21, so it moves whole to the next chunk, while after 18 it just fits. Length is
  // counted in UTF-16 units: an accented letter of two bytes is one unit.
  const Case cases[] = {
      {"ab\tc\r\nd", {"ab", "key 48", "c", "key 36", "d"}},
      {std::string(45, 'x'), {std::string(20, 'x'), std::string(20, 'x'), std::string(5, 'x')}},
      {std::string(20, 'x'), {std::string(20, 'x')}},
      {std::string(19, 'x') + emoji, {std::string(19, 'x'), emoji}},
      {std::string(18, 'x') + emoji + "y", {std::string(18, 'x') + emoji, "y"}},
      {"\x01\x7F\xC2\x80\xC2\x9F", {}},
      {"\n\n", {"key 36", "key 36"}},
      {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    // Shift stays held while the text is typed, yet typed() expects flags of 0x100: held modifiers
    // must not reach typed text.
    post({event::Key{225, true}});
    take();
    post({event::Text{c.text}});
    EXPECT_EQ(typed(take()), c.typed) << c.text;
    post({event::Key{225, false}});
    take();
  }
}

TEST(SplitText, ChunksNeverExceed20UnitsNorSplitASurrogatePair) {
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += (i % 3 == 0) ? "\xF0\x9F\x98\x80" : "a";
  std::size_t units = 0;
  for (const TextPiece& p : split_text(text)) {
    EXPECT_LE(p.chunk.size(), kTextChunkUnits);
    // A chunk that ended in a high surrogate, 0xD800 to 0xDBFF, would have its low half in the
    // next one. Reading back() is fine because this text holds no tab or line feed, so no piece
    // has an empty chunk.
    EXPECT_FALSE(p.chunk.back() >= 0xD800 && p.chunk.back() <= 0xDBFF);
    units += p.chunk.size();
  }
  // Of the 50 characters, the 17 with i divisible by 3 take two units each and the other 33 take
  // one, 67 in all, so nothing was lost in splitting.
  EXPECT_EQ(units, 17u * 2 + 33);
}

// Clears a session's input-active flag after a number of posts, as a close from another
// thread would.
class ClosingPoster final : public ForwardingPoster {
 public:
  ClosingPoster(RecordingEventPoster& inner, std::atomic<bool>& flag, std::size_t after)
      : ForwardingPoster(inner), flag_(flag), after_(after) {}
  // Counts after forwarding, so the post that reaches the number still goes out and the flag is
  // false before the next one. With a number of 0 the flag is never touched, as the count starts
  // at 1.
  void post(SystemEvent& e) override {
    inner_.post(e);
    if (++posts_ == after_)
      flag_.store(false);
  }

 private:
  std::atomic<bool>& flag_;
  std::size_t after_;
  std::size_t posts_ = 0;
};

// Lends room for `part` units at a time, then none for 2 seconds, as spare key codes are lent.
class LendingPoster final : public ForwardingPoster {
 public:
  LendingPoster(RecordingEventPoster& inner, FakeClock& clock, std::size_t part)
      : ForwardingPoster(inner), clock_(clock), part_(part) {}
  // Every grant starts a new 2-second pause, however few units it was for. A refusal names the
  // instant when the pause ends, and asking again before then does not extend it.
  TextRoom text_room(std::u16string_view text) override {
    if (clock_.now < free_at_)
      return TextRoom{0, free_at_};
    free_at_ = clock_.now + 2s;
    return TextRoom{std::min(part_, text.size()), std::nullopt};
  }

 private:
  FakeClock& clock_;
  std::size_t part_;
  MonoTime free_at_;
};

// Takes key-downs alone, so that each typed part is listed once and not again for its key-up.
std::vector<std::string> typed_texts(const std::vector<PostedEvent>& posted) {
  std::vector<std::string> out;
  for (const PostedEvent& e : posted)
    if (e.type == event_type::kKeyDown)
      out.push_back(e.key_code == 48 ? "tab" : e.text_utf8());
  return out;
}

// A chunk goes out in the parts the poster has room for, each after a wait until the poster
// said; the parts never reach into the next chunk or past a key.
TEST(TextRoom, ChunksGoOutInThePartsThePosterHasRoomForWithAWaitBetween) {
  RecordingEventPoster recorder;
  FakeClock clock;
  LendingPoster poster(recorder, clock, 8);
  Injector injector(poster, clock.source());
  std::vector<MonoTime> waits;
  // Moves the clock to the requested instant instead of sleeping. If the clock stood still, the
  // poster would refuse again after the wait.
  injector.wait_until = [&](MonoTime t) {
    waits.push_back(t);
    clock.now = t;
  };
  const MonoTime start = clock.now;
  post_input_events(injector, InputBatch{event::Text{std::string(25, 'x') + "\tyyy"}});
  // The 25 letters split into chunks of 20 and 5. The first goes out as 8, 8 and 4: the third
  // grant would allow 8, but a part ends with its chunk. The tab is a key and needs no room, so
  // the four waits come before the second, third, fourth and last text parts.
  EXPECT_EQ(typed_texts(recorder.posted()),
            (std::vector<std::string>{std::string(8, 'x'), std::string(8, 'x'), std::string(4, 'x'),
                                      std::string(5, 'x'), "tab", "yyy"}));
  EXPECT_EQ(waits, (std::vector<MonoTime>{start + 2s, start + 4s, start + 6s, start + 8s}));
}

// A phone that closes while its text waits types nothing more; a poster that has no room, or
// none even once its own instant has passed, drops the rest of the text, and the batch goes on.
TEST(TextRoom, AWaitEndsTheTextWhenTheSessionClosedOrThePosterNeverHasRoom) {
  RecordingEventPoster recorder;
  FakeClock clock;
  LendingPoster lending(recorder, clock, 8);
  Injector injector(lending, clock.source());
  std::atomic<bool> active{true};
  // The clock does reach the instant, so the poster would have room again. Only the cleared flag
  // can stop the remaining 22 letters.
  injector.wait_until = [&](MonoTime t) {
    clock.now = t;
    active = false;
  };
  post_input_events(injector, InputBatch{event::Text{std::string(30, 'x')}}, &active);
  EXPECT_EQ(typed_texts(recorder.posted()), (std::vector<std::string>{std::string(8, 'x')}));

  struct Case {
    const char* name;
    std::function<TextRoom()> room;
  };
  // The first poster names no instant, so there is nothing to wait for. The second names the
  // present one and still has no room afterwards, which must end the text instead of waiting for
  // ever.
  const Case cases[] = {
      {"never", [] { return TextRoom{0, std::nullopt}; }},
      {"not even later", [&] { return TextRoom{0, clock.now}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    class NoRoom final : public ForwardingPoster {
     public:
      NoRoom(RecordingEventPoster& inner, std::function<TextRoom()> room)
          : ForwardingPoster(inner), room_(std::move(room)) {}
      TextRoom text_room(std::u16string_view) override { return room_(); }

     private:
      std::function<TextRoom()> room_;
    } poster(recorder, c.room);
    Injector stuck(poster, clock.source());
    int waits = 0;
    stuck.wait_until = [&](MonoTime) { ++waits; };
    recorder.clear_posted();
    // The key after the text shows that just the text is dropped: its event, key code 0 without
    // text, is the single one posted.
    post_input_events(stuck, InputBatch{event::Text{"abc"}, event::Key{4, true}});
    auto posted = recorder.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].key_code, 0);
    EXPECT_FALSE(posted[0].text);
    EXPECT_LE(waits, 1);
  }
}

TEST(TextCancel, IsReadBeforeEveryChunk) {
  for (std::size_t chunks_before_close : {0, 1, 2}) {
    RecordingEventPoster recorder;
    // To close before the first chunk the flag has to start out false, because the poster can
    // clear it only after a post.
    std::atomic<bool> active{chunks_before_close > 0};
    // One chunk is two posts, key-down and key-up, so the flag turns false exactly between chunks.
    // The 45 letters make three, so even after two there is one left to hold back.
    ClosingPoster poster(recorder, active, 2 * chunks_before_close);
    FakeClock clock;
    Injector injector(poster, clock.source());
    const InputBatch batch = {event::Text{std::string(45, 'x')}};
    post_input_events(injector, batch, &active);
    EXPECT_EQ(recorder.posted().size(), 2 * chunks_before_close);
  }
}

TEST_F(InjectorTest, AnEventThatCannotBeMadeIsSkippedButDropsTheRestOfItsText) {
  // Makes the first attempt to create an event fail. Key 4 is lost, and key 5 with code 11 still
  // goes out.
  poster_.fail_make(1);
  post({event::Key{4, true}, event::Key{5, true}});
  auto keys = take();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key_code, 11);

  const std::size_t before = poster_.make_calls();
  // Counted from the calls made so far: the first chunk's key-down is the next one and its key-up
  // the one after.
  poster_.fail_make(before + 2);  // the key-up of the first chunk
  post({event::Text{std::string(30, 'x')}, event::Key{6, true}});
  auto events = take();
  // The key-down was posted before its key-up failed, so it stands alone. The second chunk of 10
  // letters is not tried, and the other event is the key that follows the text.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, event_type::kKeyDown);
  EXPECT_EQ(events[1].key_code, 8);  // the next event of the batch still goes out
}

// A batch may hold gamepad events next to keys and mouse input. The Injector passes over them,
// both a state and a gamepad's leaving.
TEST_F(InjectorTest, GamepadEventsPostNothing) {
  post({event::GamepadState{GamepadValues{0x1000}, 1}, event::GamepadGone{1}});
  EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace ov::input
