/*
 * Checks the watch at two levels. The plain functions watch_for_session and watch_message are
 * compared with exact states and exact bytes, and then two mirrors are driven through
 * set_preset_watch the way a server would drive its sessions. In the second group a test sets a
 * request with watch(), drains what the session would send with messages(), and looks at what the
 * mirror still holds. mirror_snapshot() stamps its input with the mirror's current generation, so
 * the tests call it after a watch has been set.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "preset_mirror/mirror_state.h"
#include "preset_mirror/watch_state.h"

namespace ov::preset_mirror {
namespace {

// The whole frame on the wire: type 76, a 2-byte big-endian length, the payload.
std::string frame_of(const std::string& payload) {
  // Only 16 bits of the length are written, so a payload here has to stay below 65536 bytes. The
  // 72 bytes of the "initial" case give 0 and 72; 300 bytes would give 1 and 44.
  std::string f;
  f.push_back(static_cast<char>(76));
  f.push_back(static_cast<char>(payload.size() >> 8));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  return f + payload;
}

struct MessageCase {
  const char* name;
  WatchState watch;
  std::string payload;
  // GoogleTest finds this friend by argument lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class WatchMessageBytes : public ::testing::TestWithParam<MessageCase> {};

TEST_P(WatchMessageBytes, AreExact) {
  const MessageCase& c = GetParam();
  const std::string payload = watch_message(c.watch);
  EXPECT_EQ(payload, c.payload);
  const std::string frame = frame_of(payload);
  // Three bytes come before the payload: the type and the two length bytes.
  ASSERT_EQ(frame.size(), payload.size() + 3);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 76);
  // The casts matter where char is signed: a length byte of 200 would otherwise read as -56 and
  // spoil the sum.
  EXPECT_EQ(static_cast<std::uint8_t>(frame[1]) * 256 + static_cast<std::uint8_t>(frame[2]),
            static_cast<int>(c.payload.size()));
}

// WatchState is filled by position: preset_id, preview_id, generation, watching, dark. An empty {}
// for dark means none and is written as null, while false is written as false. In the same way the
// id "" stays an empty string and does not turn into null. In the last case the quote, backslash
// and newline are escaped, but the two UTF-8 bytes of the accented letter pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchMessageBytes,
    ::testing::Values(
        MessageCase{"initial", WatchState{},
                    R"({"watch":{"dark":null,"generation":0,"preset_id":null,"watching":false}})"},
        MessageCase{"editing_light", WatchState{"P", std::nullopt, 1, true, false},
                    R"({"watch":{"dark":false,"generation":1,"preset_id":"P","watching":true}})"},
        MessageCase{
            "previewing_dark", WatchState{std::nullopt, "P", 2, true, true},
            R"({"watch":{"dark":true,"generation":2,"preset_id":null,"preview_id":"P","watching":true}})"},
        MessageCase{"phone_without_preset", WatchState{std::nullopt, std::nullopt, 1, true, {}},
                    R"({"watch":{"dark":null,"generation":1,"preset_id":null,"watching":true}})"},
        MessageCase{"empty_preset_id", WatchState{"", std::nullopt, 3, true, {}},
                    R"({"watch":{"dark":null,"generation":3,"preset_id":"","watching":true}})"},
        MessageCase{
            "largest_generation", WatchState{std::nullopt, std::nullopt, 4294967295u, false, {}},
            R"({"watch":{"dark":null,"generation":4294967295,"preset_id":null,"watching":false}})"},
        MessageCase{
            "id_needing_escapes", WatchState{"a\"b\\c\n\xC3\xA9", std::nullopt, 1, true, {}},
            "{\"watch\":{\"dark\":null,\"generation\":1,\"preset_id\":\"a\\\"b\\\\c\\n\xC3\xA9\","
            "\"watching\":true}}"}));

TEST(WatchForSession, RaisesTheGenerationOnlyForWatchingOrIdChanges) {
  // Generation 4 is the starting point for the next checks: a result of 4 means kept, 5 means
  // raised.
  const WatchState current{"P", std::nullopt, 4, true, false};
  const WatchRequest same{"A", "P", false, false};
  EXPECT_EQ(watch_for_session(same, "A", current), current);

  // Only dark differs, false to true, which compares as dark_only, so the generation stays at 4.
  WatchRequest dark = same;
  dark.dark = true;
  EXPECT_EQ(watch_for_session(dark, "A", current), (WatchState{"P", std::nullopt, 4, true, true}));

  // The id is still "P", but it moves from preset_id to preview_id. Both fields differ from the
  // current ones, so the generation goes from 4 to 5.
  WatchRequest preview = same;
  preview.preview_only = true;
  EXPECT_EQ(watch_for_session(preview, "A", current),
            (WatchState{std::nullopt, "P", 5, true, false}));

  // Another phone is watched: this one stops, losing its ids and dark.
  EXPECT_EQ(watch_for_session(same, "B", current), (WatchState{{}, {}, 5, false, {}}));

  // The empty request names no phone, so watching goes from true to false. That raises the largest
  // generation by one, which wraps to 0.
  const WatchState last{"P", std::nullopt, std::numeric_limits<std::uint32_t>::max(), true, {}};
  EXPECT_EQ(watch_for_session(WatchRequest{}, "A", last).generation, 0u);
}

// Two phone sessions with mirrors, as the server's session table would hold them.
class PresetWatch : public ::testing::Test {
 protected:
  // Every session is handed over on each call, because one request both starts the watch on the
  // phone it names and stops it on the others.
  void watch(const WatchRequest& request) {
    const MirrorSession sessions[] = {{"A", &a_.mirror}, {"B", &b_.mirror}};
    set_preset_watch(sessions, request);
  }

  // The watch messages the session task of `m` would write now (at most one).
  static std::vector<std::string> messages(NewMirror& m) {
    std::vector<std::string> out;
    // take() removes what it returns, so the loop ends as soon as nothing is pending. Tests also
    // call this without using the result, to throw away earlier messages before the change they
    // check.
    for (;;) {
      auto r = m.watch.take();
      if (!r)
        break;
      out.push_back(watch_message(*r));
    }
    return out;
  }

  static std::vector<std::uint8_t> frame76(std::uint32_t generation, std::uint8_t kind,
                                           std::string_view json) {
    // The generation goes first, high byte first, then the kind: generation 1 with kind 3 starts
    // 0, 0, 0, 1, 3. The frame header with type and length is not part of it.
    std::vector<std::uint8_t> p = {
        static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
        static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation), kind};
    p.insert(p.end(), json.begin(), json.end());
    return p;
  }

  static void mirror_snapshot(NewMirror& m, const char* document_id) {
    const std::string text =
        std::string(R"({"library":[{"id":"P","name":"n"}],"document":{"id":")") + document_id +
        R"(","revision":3,"columns":1,"rows":1,"widgets":[]},)"
        R"("error":"busy","result":"saved","response":12})";
    // The snapshot goes in first. The interaction that follows starts with 3, the revision of the
    // document just stored. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(apply_mirror_message(m.mirror, frame76(m.mirror.watch().generation, 3, text)));
    ASSERT_TRUE(apply_mirror_message(
        m.mirror, frame76(m.mirror.watch().generation, 4, R"([3,null,null,null,true,false])")));
  }

  NewMirror a_ = new_mirror_state();
  NewMirror b_ = new_mirror_state();
};

// A mirror that was never watched already equals what an empty request asks for, so the comparison
// gives none and no message is made.
TEST_F(PresetWatch, NothingIsSentBeforeTheFirstChange) {
  EXPECT_TRUE(messages(a_).empty());
  watch(WatchRequest{});
  EXPECT_TRUE(messages(a_).empty());
  EXPECT_TRUE(messages(b_).empty());
}

TEST_F(PresetWatch, SameWatchTwiceSendsOnce) {
  watch({"A", "P", false, false});
  EXPECT_EQ(messages(a_),
            std::vector<std::string>{
                R"({"watch":{"dark":false,"generation":1,"preset_id":"P","watching":true}})"});
  EXPECT_TRUE(messages(b_).empty());
  watch({"A", "P", false, false});
  EXPECT_TRUE(messages(a_).empty());
}

TEST_F(PresetWatch, DarkAloneKeepsTheGenerationAndTheMirror) {
  watch({"A", "P", false, false});
  mirror_snapshot(a_, "P");
  // Takes the message of generation 1 out of the way, so that the next check sees the dark change
  // alone.
  messages(a_);
  watch({"A", "P", true, false});
  EXPECT_EQ(messages(a_),
            std::vector<std::string>{
                R"({"watch":{"dark":true,"generation":1,"preset_id":"P","watching":true}})"});
  ASSERT_TRUE(a_.mirror.snapshot().has_value());
  EXPECT_TRUE(a_.mirror.snapshot()->document.has_value());
  EXPECT_TRUE(a_.mirror.interaction().has_value());
}

TEST_F(PresetWatch, PreviewOnlyMovesTheIdAndStartsAGeneration) {
  watch({"A", "P", false, false});
  mirror_snapshot(a_, "P");
  messages(a_);
  // Same phone and same id, but the id changes its field, which is enough to raise the generation
  // from 1 to 2.
  watch({"A", "P", false, true});
  EXPECT_EQ(
      messages(a_),
      std::vector<std::string>{
          R"({"watch":{"dark":false,"generation":2,"preset_id":null,"preview_id":"P","watching":true}})"});
  // The watched session keeps its library and flags but loses what belonged to the document.
  ASSERT_TRUE(a_.mirror.snapshot().has_value());
  // mirror_snapshot() had stored an error, a result and response 12, so the empty values below
  // show that they were cleared and not just never set.
  const Snapshot& s = *a_.mirror.snapshot();
  EXPECT_FALSE(s.document || s.error || s.result);
  EXPECT_EQ(s.response, 0u);
  EXPECT_EQ(s.library.size(), 1u);
  EXPECT_FALSE(a_.mirror.interaction().has_value());
}

TEST_F(PresetWatch, PhoneWithoutPreset) {
  watch({"A", std::nullopt, std::nullopt, false});
  EXPECT_EQ(messages(a_),
            std::vector<std::string>{
                R"({"watch":{"dark":null,"generation":1,"preset_id":null,"watching":true}})"});
}

TEST_F(PresetWatch, NoPhoneStopsOnlyTheSessionsThatWatched) {
  watch({"A", "P", false, false});
  mirror_snapshot(a_, "P");
  messages(a_);
  watch(WatchRequest{});
  EXPECT_EQ(messages(a_),
            std::vector<std::string>{
                R"({"watch":{"dark":null,"generation":2,"preset_id":null,"watching":false}})"});
  EXPECT_FALSE(a_.mirror.snapshot().has_value());
  EXPECT_TRUE(messages(b_).empty());
  // B was not watching before and is not watching now, so its generation never leaves 0.
  EXPECT_EQ(b_.mirror.watch().generation, 0u);
}

TEST_F(PresetWatch, MovingToAnotherPhoneChangesBothSessions) {
  watch({"A", "P", false, false});
  mirror_snapshot(a_, "P");
  watch({"B", "P", false, false});
  EXPECT_FALSE(a_.mirror.snapshot().has_value());
  EXPECT_FALSE(a_.mirror.watch().watching);
  // A counts twice, once for starting and once for stopping. B has only started, so the two
  // generations differ: each mirror counts for itself.
  EXPECT_EQ(a_.mirror.watch().generation, 2u);
  EXPECT_TRUE(b_.mirror.watch().watching);
  EXPECT_EQ(b_.mirror.watch().generation, 1u);
  // A phone id that matches no session leaves every session not watching.
  watch({"C", "P", false, false});
  EXPECT_FALSE(b_.mirror.watch().watching);
}

// The three requests raise the generation to 1, 2 and 3, the last one by moving "Q" to preview_id.
// Only the newest state is waiting when the session looks, so 1 and 2 are never sent.
TEST_F(PresetWatch, SeveralChangesBeforeTheSessionRunsGiveOneMessage) {
  watch({"A", "P", false, false});
  watch({"A", "Q", false, false});
  watch({"A", "Q", true, true});
  EXPECT_EQ(
      messages(a_),
      std::vector<std::string>{
          R"({"watch":{"dark":true,"generation":3,"preset_id":null,"preview_id":"Q","watching":true}})"});
}

TEST_F(PresetWatch, ReconnectedPhoneIsWatchedAgainWhenItsSessionIsReady) {
  const WatchRequest last{"A", "P", true, false};  // kept by the server
  watch(last);
  ASSERT_EQ(a_.mirror.watch().generation, 1u);

  // Phone A reconnects: its new session takes over with a fresh mirror and, once ready, gets
  // the kept request instead of dropping what the phone sends.
  NewMirror again = new_mirror_state();
  // A fresh mirror starts at generation 0 and not watching, so the kept request counts as a change
  // and gives generation 1 again.
  EXPECT_EQ(apply_watch_request(again.mirror, "A", last), WatchChange::new_generation);
  EXPECT_EQ(messages(again),
            std::vector<std::string>{
                R"({"watch":{"dark":true,"generation":1,"preset_id":"P","watching":true}})"});
  mirror_snapshot(again, "P");
  EXPECT_TRUE(again.mirror.snapshot()->document.has_value());

  // Another phone's new session is not disturbed by the kept request.
  NewMirror other = new_mirror_state();
  // The request names A, so B is not watching before or after, and nothing is raised or sent.
  EXPECT_EQ(apply_watch_request(other.mirror, "B", last), WatchChange::none);
  EXPECT_TRUE(messages(other).empty());
}

TEST_F(PresetWatch, WakesTheSessionTaskOnAnotherThread) {
  asio::io_context io;
  std::optional<WatchState> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The watch may be set before or after this wait begins, as the two threads are not
        // ordered. The test needs changed() to deliver it in both cases; otherwise run() would not
        // return and the join would hang.
        auto r = co_await a_.watch.changed();
        if (r)
          seen = *r;
      },
      asio::detached);
  std::thread session([&] { io.run(); });
  watch({"A", "P", false, false});
  // The join comes before the reads of seen, which the other thread writes without a lock.
  session.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->preset_id, "P");
  EXPECT_EQ(seen->generation, 1u);
}

TEST_F(PresetWatch, SessionLearnsWhenTheMirrorIsGone) {
  watch({"A", "P", false, false});
  { MirrorState gone = std::move(a_.mirror); }
  auto first = a_.watch.take();  // a change set before the drop is not lost
  ASSERT_TRUE(first.ok());
  // The closed error comes only after the pending change has been taken.
  auto then = a_.watch.take();
  ASSERT_FALSE(then.ok());
  EXPECT_EQ(then.error().code, RecvCode::closed);
}

}  // namespace
}  // namespace ov::preset_mirror
