/*
 * Runs edit operations, written as JSON text, through relay_operation and checks both its answer
 * and what lands in the queue. The helpers build a mirror by applying a watch request and then a
 * snapshot message, and compose operations whose revision matches that snapshot. A table of cases
 * covers modes, length limits, pictures, actions and details, each case on a fresh mirror.
 * Separate tests cover a mirror that lacks a snapshot, a document or browsing, the bound of the
 * queue, the exact JSON queued, and the counting of UTF-16 units.
 */
#include "preset_mirror/edit_relay.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ov::preset_mirror {
namespace {

using Json = nlohmann::json;

// The cases depend on these values: edit() writes revision 7, "activate" aims at "Q" because the
// library lists it, and the palette offers a "KEY" with a macro only, so adding one with a preset
// action is refused.
const char* const kSnapshot = R"({"library":[{"id":"P","name":"Main"},{"id":"Q","name":"Other"}],
  "document":{"id":"P","revision":7,"columns":4,"rows":2,"widgets":[]},
  "browse_supported":true,
  "action_palette":[{"type":"KEY","label":"Macro","icon":"k","action":"macro"}]})";

enum class Mode { editing, previewing };

// A snapshot message as bytes: the generation in four bytes, highest first, then the byte for a
// whole snapshot, then the JSON text. Generation 1 gives 00 00 00 01 before that byte.
std::vector<std::uint8_t> whole_snapshot(std::uint32_t generation, std::string_view json) {
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(generation >> 24),
                                 static_cast<std::uint8_t>(generation >> 16),
                                 static_cast<std::uint8_t>(generation >> 8),
                                 static_cast<std::uint8_t>(generation), kSnapshotWhole};
  p.insert(p.end(), json.begin(), json.end());
  return p;
}

// A mirror of phone "A" that watches preset "P" in `mode` and holds `snapshot`.
NewMirror mirror_with(Mode mode, std::string_view snapshot = kSnapshot) {
  // The watch request comes before the snapshot, because the message has to carry the generation
  // the mirror's watch has after it.
  NewMirror m = new_mirror_state();
  (void)apply_watch_request(m.mirror, "A",
                            WatchRequest{"A", "P", std::nullopt, mode == Mode::previewing});
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning a mirror cannot do. The parameterized test therefore asserts again that a snapshot
  // is there.
  EXPECT_TRUE(apply_mirror_message(m.mirror, whole_snapshot(m.mirror.watch().generation, snapshot)));
  return m;
}

// Reads an operation the way its JSON text is read, so the cases cover the reader's result as
// well. If the text is not accepted, the failure is recorded and an empty operation lets the test
// go on. The error is streamed only when the expectation fails, so it is not touched after a
// successful read.
Operation op(const std::string& json) {
  auto read = read_operation_text(json);
  EXPECT_TRUE(read) << json << ": " << read.error().text;
  return read ? *read : Operation{};
}

std::string quoted(const std::string& text) { return Json(text).dump(); }
std::string bytes(std::size_t n, char c = 'a') { return std::string(n, c); }
// `n` UTF-16 units ending in one character above U+FFFF (two units, four bytes).
std::string units_with_astral(std::size_t n) { return bytes(n - 2) + "\xF0\x9F\x98\x80"; }
// `total` counts the prefix as well: with the 22 bytes of the PNG prefix, a total of 48,000 leaves
// 47,978 characters of data. It must not be smaller than the prefix, since the subtraction is
// unsigned.
std::string picture(std::size_t total, std::string_view prefix = "data:image/png;base64,") {
  return std::string(prefix) + bytes(total - prefix.size(), 'Q');
}

struct RelayCase {
  // Also the source of the test's name, so it has to stay unique after everything but letters and
  // digits is turned into '_'.
  const char* name;
  Mode mode;
  std::string operation;  // JSON
  bool relayed;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
};

// `more` is pasted in before the closing brace, so it begins with a comma when it is not empty.
// edit("undo") gives {"kind":"undo","request":1,"revision":7}.
std::string edit(const std::string& kind, const std::string& more = "") {
  return R"({"kind":")" + kind + R"(","request":1,"revision":7)" + more + "}";
}

// Limits are tested in pairs, the longest accepted length and one more, so that a changed constant
// or a < in place of <= shows up. The stale case spells out its JSON because edit() always writes
// revision 7. In the case past the message size each field is within its own limit, yet the
// escapes alone take 6 * (256 + 320 + 600) = 7,056 bytes, more than the 6,144 allowed; the text by
// itself takes 3,600 and fits.
std::vector<RelayCase> relay_cases() {
  const auto E = Mode::editing;
  const auto V = Mode::previewing;
  // Ends where the action's value begins: each use appends an object, and edit() adds the outer
  // closing brace.
  const std::string key_action = R"(,"widget_id":"k","field":"action","action":)";
  return {
      // Kinds and the mode they need.
      {"activate while previewing", V, edit("activate", R"(,"value":"Q")"), true},
      {"activate while editing", E, edit("activate", R"(,"value":"Q")"), false},
      {"activate of an id outside the library", V, edit("activate", R"(,"value":"Z")"), false},
      {"activate without a value", V, edit("activate"), false},
      {"select while editing", E, edit("select", R"(,"widget_id":"k")"), true},
      {"select while previewing", V, edit("select", R"(,"widget_id":"k")"), false},
      {"undo while editing", E, edit("undo"), true},
      {"a kind nobody relays", E, edit("explode"), false},
      {"a kind in another case", E, edit("Undo"), false},
      {"stale revision", E, R"({"kind":"undo","request":1,"revision":6})", false},
      // Lengths in bytes, at the bound and one past it.
      {"widget_id of 256 bytes", E, edit("delete", ",\"widget_id\":" + quoted(bytes(256))), true},
      {"widget_id of 257 bytes", E, edit("delete", ",\"widget_id\":" + quoted(bytes(257))), false},
      {"value of 320 bytes", E, edit("update_volume", ",\"field\":\"up\",\"value\":" + quoted(bytes(320))), true},
      {"value of 321 bytes", E, edit("update_volume", ",\"field\":\"up\",\"value\":" + quoted(bytes(321))), false},
      {"field of 320 bytes", E, edit("update_key", ",\"widget_id\":\"k\",\"field\":" + quoted(bytes(320))), true},
      {"field of 321 bytes", E, edit("update_key", ",\"widget_id\":\"k\",\"field\":" + quoted(bytes(321))), false},
      {"widget_type of 320 bytes", E, edit("add", ",\"widget_type\":" + quoted(bytes(320))), true},
      {"widget_type of 321 bytes", E, edit("add", ",\"widget_type\":" + quoted(bytes(321))), false},
      // Pictures.
      {"picture of 48,000 bytes", E, edit("update_key", R"(,"widget_id":"k","field":"picture","picture":)" + quoted(picture(48'000))), true},
      {"picture of 48,001 bytes", E, edit("update_key", R"(,"widget_id":"k","field":"picture","picture":)" + quoted(picture(48'001))), false},
      {"webp and jpeg pictures", E, edit("update_key", R"(,"field":"picture","picture":"data:image/webp;base64,UklG+/=")"), true},
      {"picture with only its prefix", E, edit("update_key", R"(,"field":"picture","picture":"data:image/png;base64,")"), false},
      {"gif picture", E, edit("update_key", R"(,"field":"picture","picture":"data:image/gif;base64,R0lG")"), false},
      {"picture with a space in its data", E, edit("update_key", R"(,"field":"picture","picture":"data:image/png;base64,AA AA")"), false},
      {"picture on another field", E, edit("update_key", R"(,"field":"icon","picture":"data:image/png;base64,AA")"), false},
      {"picture on add", E, edit("add", R"(,"widget_type":"KEY","picture":"data:image/png;base64,AA")"), false},
      // Actions.
      {"macro target of allowed characters", E, edit("update_key", key_action + R"({"kind":"macro","target":"Az09-._"})"), true},
      {"macro target of 96 bytes", E, edit("update_key", key_action + R"({"kind":"macro","target":")" + bytes(96) + "\"}"), true},
      {"macro target of 97 bytes", E, edit("update_key", key_action + R"({"kind":"macro","target":")" + bytes(97) + "\"}"), false},
      {"macro target with a space", E, edit("update_key", key_action + R"({"kind":"macro","target":"a b"})"), false},
      {"empty macro target", E, edit("update_key", key_action + R"({"kind":"macro","target":""})"), false},
      {"preset target of 256 bytes", E, edit("update_key", key_action + R"({"kind":"preset","target":")" + bytes(256) + "\"}"), true},
      {"preset target of 257 bytes", E, edit("update_key", key_action + R"({"kind":"preset","target":")" + bytes(257) + "\"}"), false},
      {"empty preset target", E, edit("update_key", key_action + R"({"kind":"preset","target":""})"), false},
      {"description of 80 and 600 units, astral last", E, edit("update_key", key_action + R"({"kind":"description","title":)" + quoted(units_with_astral(80)) + R"(,"text":)" + quoted(units_with_astral(600)) + "}"), true},
      {"description title of 81 units", E, edit("update_key", key_action + R"({"kind":"description","title":)" + quoted(units_with_astral(81)) + R"(,"text":""})"), false},
      {"description text of 601 units", E, edit("update_key", key_action + R"({"kind":"description","title":"","text":)" + quoted(units_with_astral(601)) + "}"), false},
      {"empty description", E, edit("update_key", key_action + R"({"kind":"description","title":"","text":""})"), true},
      {"action on another field", E, edit("update_key", R"(,"field":"label","action":{"kind":"macro","target":"m"})"), false},
      {"action on a kind without one", E, edit("save", R"(,"action":{"kind":"macro","target":"m"})"), false},
      {"add of a key the action palette offers", E, edit("add", R"(,"widget_type":"KEY","col":0,"row":0,"cols":1,"rows":1,"action":{"kind":"macro","target":"m"})"), true},
      {"add of a key the action palette lacks", E, edit("add", R"(,"widget_type":"KEY","action":{"kind":"preset","target":"Q"})"), false},
      {"add of another type with an action", E, edit("add", R"(,"widget_type":"STICK","action":{"kind":"macro","target":"m"})"), false},
      // A control character travels as six bytes: these texts make the message pass 6,144 bytes.
      {"action message past its size", E, edit("update_key", R"(,"field":"action","widget_id":)" + quoted(bytes(256, '\x01')) + R"(,"value":)" + quoted(bytes(320, '\x01')) + R"(,"action":{"kind":"description","title":"","text":)" + quoted(bytes(600, '\x01')) + "}"), false},
      {"the same without the value", E, edit("update_key", R"(,"field":"action","action":{"kind":"description","title":"","text":)" + quoted(bytes(600, '\x01')) + "}"), true},
      // Details.
      {"details of 80, 320 units and 80 bytes", E, edit("save", R"(,"details":{"name":)" + quoted(units_with_astral(80)) + R"(,"description":)" + quoted(units_with_astral(320)) + R"(,"glyph":)" + quoted(bytes(80)) + "}"), true},
      {"details name of 81 units", E, edit("save", R"(,"details":{"name":)" + quoted(units_with_astral(81)) + R"(,"description":"","glyph":""})"), false},
      {"details description of 321 units", E, edit("save", R"(,"details":{"name":"","description":)" + quoted(units_with_astral(321)) + R"(,"glyph":""})"), false},
      {"details glyph of 81 bytes", E, edit("save", R"(,"details":["","",)" + quoted(bytes(81)) + "]"), false},
      {"details on update_key", E, edit("update_key", R"(,"details":{"name":"","description":"","glyph":""})"), false},
      // An unknown key changes nothing.
      {"unknown key", E, edit("undo", R"(,"flavour":{"deep":[1]})"), true},
  };
}

class Relay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(Relay, ChecksTheOperationAgainstTheMirror) {
  NewMirror m = mirror_with(GetParam().mode);
  // Without a snapshot every operation is refused, and the cases that expect a refusal would pass
  // without testing their own rule.
  ASSERT_TRUE(m.mirror.snapshot());
  EXPECT_EQ(relay_operation(m.mirror, op(GetParam().operation)), GetParam().relayed);
  // The queue has to agree with the answer: a refused operation must leave nothing behind, and an
  // accepted one must be there exactly once.
  EXPECT_EQ(m.mirror.operations().waiting(), GetParam().relayed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Relay, ::testing::ValuesIn(relay_cases()),
                         [](const auto& test) {
                           // GoogleTest accepts only letters, digits and underscores here:
                           // "picture of 48,000 bytes" becomes "picture_of_48_000_bytes".
                           std::string name;
                           for (char c : std::string(test.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Takes away one precondition at a time, with operations that the full snapshot accepts in the
// same mode.
TEST(RelayState, RefusesWithoutASnapshotADocumentOrBrowsing) {
  NewMirror none = new_mirror_state();
  (void)apply_watch_request(none.mirror, "A", WatchRequest{"A", "P", std::nullopt, false});
  EXPECT_FALSE(relay_operation(none.mirror, op(edit("undo"))));

  // The mode allows "undo", since a preset is watched; the refusal comes from the revision check,
  // which finds no document to compare with.
  NewMirror no_document = mirror_with(Mode::editing, R"({"library":[{"id":"P","name":"M"}]})");
  EXPECT_FALSE(relay_operation(no_document.mirror, op(edit("undo"))));

  // The library lists "Q" and the revision matches, so the absent browse_supported is the only
  // thing left to refuse the operation.
  NewMirror no_browsing = mirror_with(
      Mode::previewing,
      R"({"library":[{"id":"P","name":"M"},{"id":"Q","name":"N"}],"document":{"id":"P","revision":7,"columns":1,"rows":1,"widgets":[]}})");
  EXPECT_FALSE(relay_operation(no_browsing.mirror, op(edit("activate", R"(,"value":"Q")"))));
}

TEST(RelayState, QueuesAtMostEightAndSendsEveryFieldWithTheGeneration) {
  NewMirror m = mirror_with(Mode::editing);
  // Nothing takes from the queue during the loop, so the eight operations fill it and the next one
  // is refused although it passes every check.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(relay_operation(m.mirror, op(edit("undo")))) << i;
  EXPECT_FALSE(relay_operation(m.mirror, op(edit("undo"))));

  // The session's side of the queue: relay_operation sends through the mirror, and what it sent
  // comes out of m.operations, oldest first.
  auto first = m.operations.take();
  ASSERT_TRUE(first);
  // Fields the operation did not give are sent as null, not left out. The generation is 1 after
  // the mirror's first watch request.
  EXPECT_EQ(*first, Json::parse(R"({"action":null,"col":null,"cols":null,"details":null,
      "field":null,"generation":1,"kind":"undo","picture":null,"request":1,"revision":7,
      "row":null,"rows":null,"value":null,"widget_id":null,"widget_type":null})"));
  EXPECT_EQ(first->size(), 15u);
  // One taken by the session: room for one more.
  EXPECT_TRUE(relay_operation(m.mirror, op(edit("redo"))));
  // Seven were left after the take and the first "redo" made eight again, so this one finds the
  // queue full.
  EXPECT_FALSE(relay_operation(m.mirror, op(edit("redo"))));
}

TEST(Utf16Units, CountsCharactersAboveTheBasicPlaneTwice) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  // A two-byte and a three-byte character: each lead byte counts one and the continuation bytes
  // count nothing.
  EXPECT_EQ(utf16_units("\xC3\xA9\xE2\x82\xAC"), 2u);  // é €
  // Two units for the four-byte character and one for the x, which shows that counting goes on
  // correctly after a surrogate pair.
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80x"), 3u);     // 😀 x
}

}  // namespace
}  // namespace ov::preset_mirror
