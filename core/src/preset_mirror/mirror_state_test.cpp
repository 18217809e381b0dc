/*
 * Checks which messages the mirror takes, how chunks become a snapshot, and what a watch change
 * leaves behind. Most tests start from watched_mirror(), whose watch stands at generation 1, and
 * send payloads through apply(), the one-call path; the last test takes, reads and stores in
 * separate steps. Expected generations are written as literals, so each watch request that begins
 * a new generation changes the number that later messages in the same test must carry.
 */
#include "preset_mirror/mirror_state.h"

#include "preset_mirror/record_reader.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ov::preset_mirror {
namespace {

// Puts the generation big-endian into bytes 0 to 3, the kind into byte 4 and the JSON behind them.
// Generation 0x01000001 becomes 1, 0, 0, 1.
std::vector<std::uint8_t> payload(std::uint32_t generation, std::uint8_t kind,
                                  std::string_view json) {
  std::vector<std::uint8_t> p(5 + json.size());
  p[0] = static_cast<std::uint8_t>(generation >> 24);
  p[1] = static_cast<std::uint8_t>(generation >> 16);
  p[2] = static_cast<std::uint8_t>(generation >> 8);
  p[3] = static_cast<std::uint8_t>(generation);
  p[4] = kind;
  std::copy(json.begin(), json.end(), p.begin() + 5);
  return p;
}

// `extra` lands just before the closing brace, so a caller that adds a key must begin it with a
// comma. Later assertions rely on the fixed revision 7 and response 9.
std::string snapshot_for(const std::string& document_id, const std::string& extra = "") {
  return R"({"library":[{"id":"P","name":"Main"}],"document":{"id":")" + document_id +
         R"(","revision":7,"columns":4,"rows":2,"widgets":[]},"result":"saved","response":9)" +
         extra + "}";
}

// Without a document there is no id to compare, so this text is accepted whichever preset is
// watched, as long as the generation matches.
const std::string kNoDocument = R"({"library":[{"id":"P","name":"Main"}],"browse_supported":true})";

WatchRequest editing(std::string preset, std::string phone = "A") {
  return WatchRequest{std::move(phone), std::move(preset), std::nullopt, false};
}

// Differs from editing() only in the last flag. Going from one to the other starts a new
// generation even for the same preset.
WatchRequest previewing(std::string preset, std::string phone = "A") {
  return WatchRequest{std::move(phone), std::move(preset), std::nullopt, true};
}

// A mirror of phone "A" whose watch is `request` (generation 1 when it watches).
NewMirror watched_mirror(const WatchRequest& request = editing("P")) {
  NewMirror m = new_mirror_state();
  apply_watch_request(m.mirror, "A", request);
  return m;
}

bool apply(MirrorState& mirror, std::uint32_t generation, std::uint8_t kind,
           std::string_view json) {
  return apply_mirror_message(mirror, payload(generation, kind, json));
}

struct Message {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool taken;
  // gtest finds this by argument-dependent lookup and shows the name when a case fails; otherwise
  // it would print the parameter as raw bytes.
  friend void PrintTo(const Message& m, std::ostream* os) { *os << m.name; }
};

// Trailing spaces are JSON whitespace, so the value stays the same and only its size changes.
// `size` must not be below the length of the text, or resize() would cut it.
std::string padded(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

class MessageGates : public ::testing::TestWithParam<Message> {};

// The mirror watches preset "P" of phone "A" at generation 1.
TEST_P(MessageGates, TakesOnlyWhatMatchesTheWatch) {
  NewMirror m = watched_mirror();
  // The table below is written around this number: its stale case carries 0 and its future case 2.
  ASSERT_EQ(m.mirror.watch().generation, 1u);
  EXPECT_EQ(apply_mirror_message(m.mirror, GetParam().bytes), GetParam().taken);
  // The mirror starts with neither record, so one found here came from this message. A refused
  // message must leave both empty, not merely answer false.
  EXPECT_EQ(m.mirror.snapshot().has_value() || m.mirror.interaction().has_value(),
            GetParam().taken);
}

// The cases sit on the edges of the tests in take_message(). Four bytes are one short of the
// header, while the empty interaction has a full header and fails only in its reader. 4096 and
// 4097 bytes lie on either side of the size limit. Kind 255 has the first and last bits set, so
// only the range test keeps it from passing as a whole snapshot. 0x01000001 would look like
// generation 1 if just the low byte were read.
INSTANTIATE_TEST_SUITE_P(
    Gates, MessageGates,
    ::testing::Values(
        Message{"four_bytes", {0, 0, 0, 1}, false},
        Message{"empty_interaction", payload(1, 4, ""), false},
        Message{"whole_snapshot_of_watched_preset", payload(1, 3, snapshot_for("P")), true},
        Message{"snapshot_without_document", payload(1, 3, kNoDocument), true},
        Message{"document_of_other_preset", payload(1, 3, snapshot_for("Q")), false},
        Message{"stale_generation", payload(0, 3, snapshot_for("P")), false},
        Message{"future_generation", payload(2, 3, snapshot_for("P")), false},
        Message{"generation_in_high_byte", payload(0x01000001, 3, snapshot_for("P")), false},
        Message{"json_of_4096_bytes", payload(1, 3, padded(snapshot_for("P"), 4096)), true},
        Message{"json_of_4097_bytes", payload(1, 3, padded(snapshot_for("P"), 4097)), false},
        Message{"kind_5", payload(1, 5, snapshot_for("P")), false},
        Message{"kind_255", payload(1, 255, snapshot_for("P")), false},
        Message{"malformed_snapshot", payload(1, 3, R"({"library":)"), false},
        Message{"snapshot_with_trailing_byte", payload(1, 3, kNoDocument + "x"), false},
        Message{"interaction", payload(1, 4, R"({"revision":7,"valid":true,"from_mac":false})"),
                true},
        Message{"interaction_as_array", payload(1, 4, R"([7,"w",null,null,true,false])"), true},
        Message{"interaction_without_valid", payload(1, 4, R"({"revision":7,"from_mac":false})"),
                false}));

TEST(MirrorState, IgnoresEverythingWhileNotWatching) {
  NewMirror m = new_mirror_state();
  EXPECT_FALSE(apply(m.mirror, 0, 3, kNoDocument));
  EXPECT_FALSE(apply(m.mirror, 0, 4, R"({"revision":1,"valid":true,"from_mac":false})"));
  apply_watch_request(m.mirror, "A", editing("P"));
  apply_watch_request(m.mirror, "A", WatchRequest{});  // stopped again: generation 2
  // Generation 2 is the one in force after the stop, so it is the watching flag alone that turns
  // this message away.
  EXPECT_FALSE(apply(m.mirror, 2, 3, kNoDocument));
  EXPECT_FALSE(m.mirror.snapshot().has_value());
}

TEST(MirrorState, AssemblesChunksAndStoresOnTheLast) {
  NewMirror m = watched_mirror();
  const std::string text = snapshot_for("P");
  // Rounded down, so the last piece carries the remainder: 100 bytes would be sent as 33, 33 and
  // 34.
  const std::size_t third = text.size() / 3;
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotFirst, text.substr(0, third)));
  EXPECT_TRUE(m.mirror.assembling());
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotMiddle, text.substr(third, third)));
  EXPECT_TRUE(apply(m.mirror, 1, kSnapshotLast, text.substr(2 * third)));
  EXPECT_FALSE(m.mirror.assembling());
  ASSERT_TRUE(m.mirror.snapshot().has_value());
  EXPECT_EQ(m.mirror.snapshot()->document->id, "P");
  EXPECT_EQ(m.mirror.snapshot()->response, 9u);
}

TEST(MirrorState, IgnoresChunksWhileIdle) {
  NewMirror m = watched_mirror();
  // The text is a complete, valid snapshot, so the refusals here come from the missing first chunk
  // and not from the reader.
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotMiddle, kNoDocument));
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotLast, kNoDocument));
  EXPECT_FALSE(m.mirror.assembling());

  // After an assembly ended, its tail is ignored too.
  EXPECT_TRUE(apply(m.mirror, 1, kSnapshotWhole, kNoDocument));
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotLast, kNoDocument));
}

TEST(MirrorState, FirstChunkStartsOver) {
  NewMirror m = watched_mirror();
  // Joined, the three pieces would read {"garbage":{"library":[]} with one brace too few. The
  // final success therefore shows that the second first chunk threw the earlier text away.
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotFirst, R"({"garbage":)"));
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotFirst, R"({"library":)"));
  EXPECT_TRUE(apply(m.mirror, 1, kSnapshotLast, "[]}"));
}

// Cuts `text` into chunks of at most 4096 bytes and sends them; returns the last answer.
bool send_in_chunks(MirrorState& mirror, const std::string& text) {
  bool last_answer = false;
  for (std::size_t at = 0; at < text.size(); at += kMaxPresetJsonBytes) {
    const bool first = at == 0;
    const bool last = at + kMaxPresetJsonBytes >= text.size();
    // A text of 10000 bytes goes out as 4096, 4096 and 1808 bytes with kinds 1, 0 and 2. One that
    // fits a single chunk gets both bits, which is kSnapshotWhole.
    const std::uint8_t kind = (first ? kSnapshotFirst : 0) | (last ? kSnapshotLast : 0);
    last_answer = apply(mirror, 1, kind, std::string_view(text).substr(at, kMaxPresetJsonBytes));
    // Only the chunk that completes a snapshot may report a change.
    if (!last) {
      EXPECT_FALSE(last_answer);
    }
  }
  return last_answer;
}

// A snapshot of exactly `size` bytes: a long unknown text fills it out.
std::string snapshot_of_size(std::size_t size) {
  // Head and tail take 27 bytes together, so `size` must be at least 27; a smaller one would wrap
  // the unsigned filler length around.
  const std::string head = R"({"library":[],"padding":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(MirrorState, AcceptsAnAssemblyOfExactly2MiB) {
  NewMirror m = watched_mirror();
  const std::string text = snapshot_of_size(kMaxSnapshotBytes);
  // Pins the limit as a literal, so a changed constant is noticed here. The text fills exactly 512
  // chunks, and the last one brings the buffer to the limit without passing it.
  ASSERT_EQ(text.size(), 2'097'152u);
  EXPECT_TRUE(send_in_chunks(m.mirror, text));
  EXPECT_TRUE(m.mirror.snapshot().has_value());
}

TEST(MirrorState, DiscardsAnAssemblyOneByteOver2MiB) {
  NewMirror m = watched_mirror();
  // Stored first so that the end of the test can show that a failed assembly leaves the accepted
  // snapshot alone.
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, R"({"library":[{"id":"old","name":"o"}]})"));
  // Makes 512 full chunks and a last one of a single byte. The buffer is exactly full before that
  // byte, which is what overflows it.
  const std::string text = snapshot_of_size(kMaxSnapshotBytes + 1);
  EXPECT_FALSE(send_in_chunks(m.mirror, text));
  EXPECT_FALSE(m.mirror.assembling());
  // The overflow ended the assembly: the rest of that snapshot is ignored.
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotLast, "}"));
  ASSERT_TRUE(m.mirror.snapshot().has_value());
  EXPECT_EQ(m.mirror.snapshot()->library.at(0).id, "old");
}

TEST(MirrorState, BadSnapshotKeepsTheLastAcceptedOne) {
  NewMirror m = watched_mirror();
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P")));
  const std::string bad_widget =
      R"({"library":[],"document":{"id":"P","revision":8,"columns":4,"rows":2,)"
      R"("widgets":[{"id":"w","label":"A","col":-1,"row":0,"cols":1,"rows":1}]}})";
  // Refused by the reader because of the negative column. The next one reads well, but
  // store_snapshot() refuses it because its document is not the watched one.
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotWhole, bad_widget));
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("Q")));
  ASSERT_TRUE(m.mirror.snapshot().has_value());
  // Revision 8 here would mean that the snapshot with the bad widget had been stored.
  EXPECT_EQ(m.mirror.snapshot()->document->revision, 7u);
}

TEST(MirrorState, MatchesTheDocumentWithThePreviewIdOnlyWhilePreviewing) {
  NewMirror m = watched_mirror(previewing("Q"));
  EXPECT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("Q")));
  // Moves the watch to generation 2. Both messages below carry 2, so the one for "Q" fails on its
  // document and not on its generation.
  apply_watch_request(m.mirror, "A", editing("P"));
  EXPECT_FALSE(apply(m.mirror, 2, kSnapshotWhole, snapshot_for("Q")));
  EXPECT_TRUE(apply(m.mirror, 2, kSnapshotWhole, snapshot_for("P")));

  // A phone chosen without a preset: only snapshots without a document are taken.
  NewMirror bare = watched_mirror(WatchRequest{"A", std::nullopt, std::nullopt, false});
  EXPECT_FALSE(apply(bare.mirror, 1, kSnapshotWhole, snapshot_for("P")));
  EXPECT_TRUE(apply(bare.mirror, 1, kSnapshotWhole, kNoDocument));
}

TEST(MirrorState, KeepsTheEditorCatalogApartFromTheSnapshot) {
  NewMirror m = watched_mirror();
  ASSERT_TRUE(
      apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P", R"(,"editor_catalog":{"v":1})")));
  EXPECT_FALSE(m.mirror.snapshot()->editor_catalog.has_value());
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P")));
  // A null catalog counts as none, just like the missing one before it; the value from the first
  // snapshot must survive both.
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P", R"(,"editor_catalog":null)")));
  ASSERT_NE(m.mirror.watched_editor_catalog(), nullptr);
  EXPECT_EQ(*m.mirror.watched_editor_catalog(), nlohmann::json({{"v", 1}}));

  // Kept through a watch change, but shown only while the session is watched.
  apply_watch_request(m.mirror, "A", WatchRequest{});
  EXPECT_EQ(m.mirror.watched_editor_catalog(), nullptr);
  EXPECT_TRUE(m.mirror.editor_catalog().has_value());
  apply_watch_request(m.mirror, "A", editing("P"));
  EXPECT_NE(m.mirror.watched_editor_catalog(), nullptr);
}

TEST(MirrorState, DropsInteractionsOlderThanTheStoredOne) {
  NewMirror m = watched_mirror();
  auto interaction = [](int revision, const char* selected) {
    return std::string(R"({"revision":)") + std::to_string(revision) + R"(,"selected":")" +
           selected + R"(","valid":true,"from_mac":false})";
  };
  EXPECT_TRUE(apply(m.mirror, 1, kInteraction, interaction(5, "a")));
  // Only a strictly lower revision is stale. A second update for revision 5 replaces the first,
  // which is why "b" is the selection expected below.
  EXPECT_TRUE(apply(m.mirror, 1, kInteraction, interaction(5, "b")));
  EXPECT_FALSE(apply(m.mirror, 1, kInteraction, interaction(4, "c")));
  EXPECT_EQ(m.mirror.interaction()->selected, "b");
  EXPECT_TRUE(apply(m.mirror, 1, kInteraction, interaction(6, "d")));

  // A new snapshot leaves the interaction alone.
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P")));
  EXPECT_EQ(m.mirror.interaction()->selected, "d");
}

TEST(MirrorState, WatchChangeEndsAnAssemblyAndOldGenerationsFail) {
  NewMirror m = watched_mirror();
  const std::string text = snapshot_for("P");
  ASSERT_FALSE(apply(m.mirror, 1, kSnapshotFirst, text.substr(0, 10)));
  ASSERT_TRUE(apply(m.mirror, 1, kInteraction, R"([7,null,null,null,true,false])"));
  // The preset stays "P"; changing to a preview is enough to start generation 2 and clear the
  // chunks and the interaction.
  apply_watch_request(m.mirror, "A", previewing("P"));
  EXPECT_EQ(m.mirror.watch().generation, 2u);
  EXPECT_FALSE(m.mirror.assembling());
  EXPECT_FALSE(m.mirror.interaction().has_value());
  // These four fail or pass for separate reasons. The first carries the old generation; the second
  // has the right one, but its assembly is gone; the third is whole but old; the last is whole and
  // current, so it is stored.
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotLast, text.substr(10)));
  EXPECT_FALSE(apply(m.mirror, 2, kSnapshotLast, text.substr(10)));
  EXPECT_FALSE(apply(m.mirror, 1, kSnapshotWhole, text));
  EXPECT_TRUE(apply(m.mirror, 2, kSnapshotWhole, text));
}

// The server reads a completed snapshot without its lock, and the watch may change meanwhile:
// what was read is stored only if the watch still holds for it, and whatever the store
// replaces or refuses is handed back to be destroyed outside the lock.
TEST(MirrorState, StoresASnapshotReadApartOnlyWhileItsWatchHolds) {
  NewMirror m = watched_mirror();
  ASSERT_TRUE(apply(m.mirror, 1, kSnapshotWhole, snapshot_for("P", R"(,"editor_catalog":[1])")));

  auto taken = m.mirror.take_message(payload(1, kSnapshotWhole, snapshot_for("P", R"(,"editor_catalog":[2])")));
  ASSERT_TRUE(taken.snapshot_text);
  EXPECT_FALSE(taken.changed);
  EXPECT_EQ(taken.generation, 1u);
  EXPECT_EQ(m.mirror.snapshot()->response, 9u);  // nothing stored yet
  // Stands for the part the server does without its lock: it needs the text alone and touches
  // nothing in the mirror.
  auto read = read_snapshot(*taken.snapshot_text);
  ASSERT_TRUE(read.ok());
  MirrorState::Dropped dropped;
  ASSERT_TRUE(m.mirror.store_snapshot(taken.generation, std::move(read).value(), dropped));
  EXPECT_EQ(*m.mirror.editor_catalog(), nlohmann::json({2}));
  ASSERT_TRUE(dropped.snapshot && dropped.editor_catalog);  // the replaced ones
  // The old catalog [1] is handed back, while the mirror now holds [2].
  EXPECT_EQ(*dropped.editor_catalog, nlohmann::json({1}));

  // A watch change while the text is being read: the answer to the old watch is refused.
  taken = m.mirror.take_message(payload(1, kSnapshotWhole, snapshot_for("P")));
  ASSERT_TRUE(taken.snapshot_text);
  read = read_snapshot(*taken.snapshot_text);
  ASSERT_TRUE(read.ok());
  // Comes between reading and storing. The text was taken for generation 1 and the watch is now at
  // 2, so the second check in store_snapshot() has to refuse it.
  apply_watch_request(m.mirror, "A", previewing("P"));
  MirrorState::Dropped refused;
  EXPECT_FALSE(m.mirror.store_snapshot(taken.generation, std::move(read).value(), refused));
  ASSERT_TRUE(refused.snapshot);
  EXPECT_EQ(refused.snapshot->response, 9u);
  EXPECT_FALSE(m.mirror.snapshot()->document);  // as the watch change left it
  EXPECT_EQ(m.mirror.snapshot()->response, 0u);

  // So is one whose document the watch no longer shows.
  auto other = read_snapshot(snapshot_for("Q"));
  ASSERT_TRUE(other.ok());
  // Passes the current generation 2, which leaves the document id as the only ground for refusal.
  EXPECT_FALSE(m.mirror.store_snapshot(2, std::move(other).value(), refused));
}

}  // namespace
}  // namespace ov::preset_mirror
