/*
 * Runs the poster against a sink that writes each call down as a line of text, then compares the
 * lines in order. A fixture builds events as a caller would (make, set flags, post) and supplies
 * the layout's id. Each take empties the record, so an expectation covers only what was sent since
 * the one before. Key numbers in the expected lines are evdev codes: 42 is left Shift, 29 left
 * Ctrl, 100 right Alt.
 */
#include "portal/portal_event_poster.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <string>
#include <vector>

namespace ov::portal {
namespace {

// What reached the portal, one line per call: "key 42 1", "button 272 0", "motion 3 -2",
// "axis 0 -1".
class RecordingSink final : public InputSink {
 public:
  void key(std::int32_t code, bool down) override { add("key " + std::to_string(code) + (down ? " 1" : " 0")); }
  void button(std::int32_t code, bool down) override {
    add("button " + std::to_string(code) + (down ? " 1" : " 0"));
  }
  void motion(double dx, double dy) override {
    add("motion " + number(dx) + " " + number(dy));
  }
  void axis_discrete(std::uint32_t axis, std::int32_t steps) override {
    add("axis " + std::to_string(axis) + " " + std::to_string(steps));
  }
  std::vector<std::string> take() { return std::exchange(lines_, {}); }

 private:
  // std::to_string writes six decimals; trailing zeros go, then a bare point: -2.500000 becomes
  // -2.5 and 10.000000 becomes 10. The zeros of 10 itself are shielded by the point.
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
      s.pop_back();
    return s;
  }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// The order of members matters: the poster is declared last and so destroyed first, while the sink
// that its destructor releases keys into still exists. The layout function reads layout_ at each
// call, so a test can switch layouts midway.
struct PosterFixture {
  explicit PosterFixture(std::string layout = "us", Desktop desktop = Desktop::gnome,
                         bool unicode_entry = false)
      : layout_(std::move(layout)),
        poster(sink, PosterOptions{desktop, [this] { return layout_; }, unicode_entry}) {}

  void key(std::uint16_t code, bool down, std::uint64_t flags = 0x100) {
    auto e = poster.make_key_event(code, down);
    e->set_flags(flags);
    // Codes 54 to 62 without 57 are the modifiers. As flag changes, they reach the sink through
    // the flags alone and are not pressed a second time as keys.
    if (code >= 54 && code <= 62 && code != 57)  // a modifier's own key: its flags change
      e->set_type(event_type::kFlagsChanged);
    poster.post(*e);
  }
  void text(std::u16string_view t) {
    // Both halves of the keystroke carry the text, so the expectations also show that the key-up
    // does not type it again.
    for (bool down : {true, false}) {
      auto e = poster.make_key_event(0, down);
      e->set_unicode_string(t);
      e->set_flags(0x100);
      poster.post(*e);
    }
  }
  void mouse(std::uint32_t type, Point at, std::uint32_t button = 0, std::uint64_t flags = 0x100) {
    auto e = poster.make_mouse_event(type, at, button);
    e->set_flags(flags);
    poster.post(*e);
  }

  std::string layout_;
  RecordingSink sink;
  PortalEventPoster poster;
};

TEST(PortalEventPoster, KeysAndTheirModifiersGoToEvdevKeys) {
  PosterFixture f;
  f.key(56, true, 0x20102);   // left Shift down: its flags change
  f.key(0, true, 0x20102);    // A
  f.key(0, false, 0x20102);
  f.key(56, false, 0x100);
  f.key(55, true, 0x100108);  // Command, then Q
  f.key(12, true, 0x100108);
  f.key(12, false, 0x100108);
  // The flags no longer hold Command, so its release (key 125) is the one line this event adds.
  f.key(52, true, 0x100);     // no key at that position: nothing but the flags' change
  EXPECT_EQ(f.sink.take(), (Lines{"key 42 1", "key 30 1", "key 30 0", "key 42 0", "key 125 1",
                                  "key 16 1", "key 16 0", "key 125 0"}));
}

TEST(PortalEventPoster, MouseEventsMoveRelativelyFromThePostersOwnCursor) {
  PosterFixture f;
  EXPECT_EQ(f.poster.cursor_position(), std::optional<Point>(Point{0, 0}));
  EXPECT_EQ(f.poster.active_displays(16), std::nullopt);
  f.mouse(event_type::kMouseMoved, {10, 5});
  f.mouse(event_type::kMouseMoved, {7.5, 9});
  f.mouse(event_type::kLeftMouseDown, {7.5, 9});
  f.mouse(event_type::kLeftMouseDragged, {8.5, 9});
  f.mouse(event_type::kLeftMouseUp, {8.5, 9});
  f.mouse(event_type::kRightMouseDown, {8.5, 9}, 1);
  f.mouse(event_type::kRightMouseUp, {8.5, 9}, 1);
  f.mouse(event_type::kOtherMouseDown, {8.5, 9}, 2);
  f.mouse(event_type::kOtherMouseUp, {8.5, 9}, 2);
  // The NaN counts as 0, so x moves from 8.5 to 0 and the cursor ends at (0, 9), with no NaN left
  // in it.
  f.mouse(event_type::kMouseMoved, {std::nan(""), 9});
  EXPECT_EQ(f.sink.take(),
            (Lines{"motion 10 5", "motion -2.5 4", "button 272 1", "motion 1 0", "button 272 0",
                   "button 273 1", "button 273 0", "button 274 1", "button 274 0",
                   "motion -8.5 0"}));
  EXPECT_EQ(f.poster.cursor_position(), std::optional<Point>(Point{0, 9}));
}

TEST(PortalEventPoster, ScrollLinesAndMediaKeys) {
  for (Desktop desktop : {Desktop::gnome, Desktop::kde}) {
    PosterFixture f("us", desktop);
    // Two lines up become -2 on the vertical axis, and -1 becomes 1 on the horizontal one.
    auto scroll = f.poster.make_line_scroll_event(2, -1, 0);
    f.poster.post(*scroll);
    EXPECT_EQ(f.sink.take(), (Lines{"axis 0 -2", "axis 1 1"}));
  }
  PosterFixture f;
  // The third pair does not match: 0x040A00 presses type 4, which has no key, and the last value
  // releases type 0, already released by the second.
  for (std::int64_t data1 : {0x000A00, 0x000B00, 0x100A00, 0x100B00, 0x040A00, 0x000B00}) {
    MediaKeyEvent m;
    m.data1 = data1;
    auto e = f.poster.make_media_key_event(m);
    f.poster.post(*e);
  }
  // volume up, play/pause; a type without a key and a release of nothing held post nothing.
  EXPECT_EQ(f.sink.take(), (Lines{"key 115 1", "key 115 0", "key 164 1", "key 164 0"}));
}

TEST(PortalEventPoster, HeldKeysAndButtonsAreReleased) {
  PosterFixture f;
  f.key(56, true, 0x20102);
  f.key(0, true, 0x20102);
  f.mouse(event_type::kLeftMouseDown, {0, 0}, 0, 0x20102);
  // Drops the lines of the presses, so that only the releases are compared.
  f.sink.take();
  f.poster.release_all();
  // Releases come in ascending code order, not in the order of pressing, since the held codes are
  // in a set: 30 before 42, then the buttons.
  EXPECT_EQ(f.sink.take(), (Lines{"key 30 0", "key 42 0", "button 272 0"}));
  // Nothing is held any more, so a second call sends nothing.
  f.poster.release_all();
  EXPECT_EQ(f.sink.take(), Lines{});
}

// Text goes to the keys of the current layout; what it cannot type is entered by code where
// the desktop takes that, and said.
TEST(PortalEventPoster, TextIsTypedInTheCurrentLayoutAndWhatItCannotTypeIsSaid) {
  {
    PosterFixture f("us");
    f.key(56, true, 0x20102);  // a held Shift is let go for the text
    f.sink.take();
    f.text(u"Hi!");
    // The first line is the held Shift going up, because the text's flags do not include it. H and
    // ! then each press and release Shift for themselves, while i goes without.
    EXPECT_EQ(f.sink.take(),
              (Lines{"key 42 0", "key 42 1", "key 35 1", "key 35 0", "key 42 0", "key 23 1",
                     "key 23 0", "key 42 1", "key 2 1", "key 2 0", "key 42 0"}));
    EXPECT_TRUE(f.poster.take_text_shortfall().empty());
  }
  {
    PosterFixture f("de(nodeadkeys)");
    f.text(u"zö@");
    // z is on the key at the US Y position (21), and @ is AltGr with the Q key (16).
    EXPECT_EQ(f.sink.take(), (Lines{"key 21 1", "key 21 0", "key 39 1", "key 39 0", "key 100 1",
                                    "key 16 1", "key 16 0", "key 100 0"}));
    // The layout changes between texts.
    f.layout_ = "ru";
    f.text(u"я");
    EXPECT_EQ(f.sink.take(), (Lines{"key 44 1", "key 44 0"}));
    EXPECT_TRUE(f.poster.take_text_shortfall().empty());
  }
  {
    PosterFixture f("us", Desktop::kde, false);
    f.text(u"aö€b");
    // The two characters without a key are skipped and b is still typed after them.
    EXPECT_EQ(f.sink.take(), (Lines{"key 30 1", "key 30 0", "key 48 1", "key 48 0"}));
    // The first string lists what was entered by code, the second what was not typed at all.
    EXPECT_EQ(f.poster.take_text_shortfall(), (TextShortfall{"", "ö€"}));
    // Taking the report clears it, so nothing is told twice.
    EXPECT_TRUE(f.poster.take_text_shortfall().empty());
  }
  {
    PosterFixture f("us", Desktop::gnome, true);
    f.text(u"€");
    // Ctrl+Shift+U, 2 0 a c, Space.
    EXPECT_EQ(f.sink.take(),
              (Lines{"key 29 1", "key 42 1", "key 22 1", "key 22 0", "key 42 0", "key 29 0",
                     "key 3 1", "key 3 0", "key 11 1", "key 11 0", "key 30 1", "key 30 0",
                     "key 46 1", "key 46 0", "key 57 1", "key 57 0"}));
    // Entry by code is reported even though the keys were sent, because nothing tells the poster
    // whether the desktop accepted them.
    EXPECT_EQ(f.poster.take_text_shortfall(), (TextShortfall{"€", ""}));
  }
  {
    // A layout without the Latin letters cannot enter a code: the character is not typed.
    PosterFixture f("ru", Desktop::gnome, true);
    f.text(u"€");
    // No Ctrl or Shift is sent either: the missing letters are noticed before the first press.
    EXPECT_EQ(f.sink.take(), Lines{});
    EXPECT_EQ(f.poster.take_text_shortfall(), (TextShortfall{"", "€"}));
  }
  {
    // An unknown layout id types as US English.
    PosterFixture f("no-such-layout");
    f.text(u"a");
    EXPECT_EQ(f.sink.take(), (Lines{"key 30 1", "key 30 0"}));
  }
}

}  // namespace
}  // namespace ov::portal
