/*
 * Checks the poster through its public methods: planned make failures, the JSON lines it prints
 * and the cursor it simulates. Each test builds its own poster, so call counts and cursor
 * positions start afresh.
 */
#include "ports/recording_event_poster.h"

#include <sstream>

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(RecordingEventPoster, FailsExactlyTheChosenMakeCall) {
  RecordingEventPoster poster;
  poster.fail_make(2);
  EXPECT_NE(poster.make_key_event(0, true), nullptr);
  EXPECT_EQ(poster.make_key_event(0, false), nullptr);
  // A different make_* method takes number 3, which shows that the count is shared and that the
  // failure at 2 does not last.
  EXPECT_NE(poster.make_line_scroll_event(1, 0, 0), nullptr);
  EXPECT_EQ(poster.make_calls(), 3u);
}

TEST(RecordingEventPoster, PrintsEachPostedEventAsOneJsonLine) {
  RecordingEventPoster poster;
  std::ostringstream out;
  poster.write_json_lines(&out);
  auto key = poster.make_key_event(0, true);
  key->set_flags(0x100);
  key->set_integer_field(event_field::kSourceUserData, 0x4F564C4B);
  // The emoji takes two UTF-16 units, a surrogate pair, which must come out as one four-byte UTF-8
  // character.
  key->set_unicode_string(u"a\U0001F600");
  poster.post(*key);
  auto click = poster.make_mouse_event(event_type::kLeftMouseDown, {10.5, 20}, 0);
  poster.post(*click);

  std::istringstream lines(out.str());
  std::string first, second;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  auto a = nlohmann::json::parse(first);
  EXPECT_EQ(a["posted"]["kind"], "key");
  EXPECT_EQ(a["posted"]["type"], 10);
  // 0x100 set above is 256 in decimal.
  EXPECT_EQ(a["posted"]["flags"], 256);
  EXPECT_EQ(a["posted"]["fields"]["42"], 0x4F564C4B);
  EXPECT_EQ(a["posted"]["text"], "a\xF0\x9F\x98\x80");
  auto b = nlohmann::json::parse(second);
  EXPECT_EQ(b["posted"]["kind"], "mouse");
  EXPECT_EQ(b["posted"]["x"], 10.5);
  EXPECT_EQ(b["posted"]["button"], 0);
}

TEST(RecordingEventPoster, PostedMouseEventsMoveTheCursorLikeTheSystem) {
  RecordingEventPoster poster;
  auto move = poster.make_mouse_event(event_type::kMouseMoved, {5, 6}, 0);
  poster.post(*move);
  EXPECT_EQ(poster.cursor_position(), (Point{5, 6}));
  // With following off, the next event is still posted but the cursor must stay at (5, 6).
  poster.set_cursor_follows_mouse_events(false);
  auto other = poster.make_mouse_event(event_type::kMouseMoved, {7, 8}, 0);
  poster.post(*other);
  EXPECT_EQ(poster.cursor_position(), (Point{5, 6}));
  poster.set_cursor(std::nullopt);
  EXPECT_FALSE(poster.cursor_position());
}

}  // namespace
}  // namespace ov
