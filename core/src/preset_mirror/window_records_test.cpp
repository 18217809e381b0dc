/*
 * Feeds one phone snapshot through the reader and checks the JSON that the window functions write
 * from it. Order and white space are checked on the text itself, while values are compared as
 * parsed trees, which do not see the order of keys. The later tests change single fields of the
 * fixture or drive a mirror through watch requests, to see when an interaction, a snapshot or the
 * editor catalog is given out. The last one checks the compacting of kept text alone.
 */
#include "preset_mirror/window_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "preset_mirror/record_reader.h"

namespace ov::preset_mirror {
namespace {

using Json = nlohmann::json;

// A phone's snapshot with one of everything, written with white space and its keys in the
// phone's own order.
const char* const kFixture = R"({
  "library": [{"id": "P", "name": "Main", "icon": "data:image/png;base64,AA=="},
              {"id": "Q", "name": "Q\"uote\u0001", "picture": null}],
  "macros": [{"id": "m-1", "name": "Copy all", "extra": [1, 2]}],
  "document": {"id": "P", "revision": 7, "columns": 4, "rows": 2,
    "widgets": [
      {"id": "k1", "label": "Key", "col": 0, "row": 1, "cols": 1, "rows": 1, "type": "KEY",
       "glyphs": [{"text": "A"}, {}], "fill_rgb": 16711680, "can_delete": false,
       "key": {"label": "A", "shortcut": "⌘A", "usages": [4, 224], "keyboard": true,
               "icon": "", "fill": "red", "show_label": true,
               "action": {"target": "m-1", "kind": "macro"}}},
      {"id": "t", "label": "Pad", "col": 1, "row": 0, "cols": 3, "rows": 2,
       "mouse_buttons": ["left"],
       "tools": [{"id": "scroll", "label": "Scroll", "icon": "i", "enabled": true, "active": false}],
       "key": null}],
    "preset_settings": {"name" : "Main", "glyph": [ 1, 2 ]},
    "blocked": [{"col": 3, "row": 1, "cols": 1, "rows": 1}], "can_undo": true},
  "browse_supported": true,
  "response": 12,
  "palette": [{"type": "STICK", "label": "Stick", "icon": "s"}],
  "action_palette": [{"type": "KEY", "label": "Macro", "icon": "k", "cols": 1, "rows": 1,
                      "action": "macro"}],
  "fills": ["red", "blue"],
  "action_icons": {"undo": "data:image/png;base64,UU==", "cancel": "c"},
  "editor_catalog": {"keys": [ "a" ]}
})";

// If the fixture does not parse, the reader's own error text is shown with the failure.
Snapshot fixture() {
  auto read = read_snapshot(kFixture);
  EXPECT_TRUE(read) << read.error().text;
  return std::move(read).value();
}

// A parsed Json keeps its object keys sorted, so the order in the text can be seen only while
// parsing.
std::vector<std::string> keys_as_written(std::string_view text) {
  // The keys of the outermost object, in text order: parse with a callback that sees them.
  std::vector<std::string> keys;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1)
      keys.push_back(parsed.get<std::string>());
    // Returning true keeps what was parsed; false would drop it from the result.
    return true;
  };
  (void)Json::parse(text, cb).size();
  return keys;
}

TEST(SnapshotRecord, WritesEveryObjectWithSortedKeysAndNullForNone) {
  Snapshot snapshot = fixture();
  const std::string text = snapshot_record_json(snapshot, nullptr);
  // The first space or line break must be the one inside the name "Copy all", four characters into
  // it. White space left between tokens before that name would be found earlier and fail the
  // check.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("Copy all") + 4) << "no white space but in texts";

  // Sorted keys at every level: walk every object in text order with a SAX parser. The values
  // the phone's records only hand on stay as the phone wrote them.
  struct Sax : nlohmann::json_sax<Json> {
    // What is remembered for an object still open: its keys so far, and whether it lies in a value
    // handed on as the phone wrote it.
    struct Object {
      std::vector<std::string> keys;
      bool kept = false;
    };
    std::vector<Object> stack;
    std::vector<std::string> unsorted;
    // Carries the news from key() to start_object(), as the parser reports a key before the value
    // it belongs to.
    bool kept_next = false;
    // These handlers return true only to let the parser go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      // An object inside a kept value is kept too, however deep, and so is not checked for order.
      // In the fixture preset_settings has "name" before "glyph", which would otherwise be
      // reported.
      stack.push_back({{}, kept_next || (!stack.empty() && stack.back().kept)});
      return true;
    }
    bool key(string_t& k) override {
      auto& keys = stack.back().keys;
      // Comparing with the key just before is enough to prove the whole object sorted. A key
      // written twice also fails, since it is not smaller than itself.
      if (!stack.back().kept && !keys.empty() && !(keys.back() < k))
        unsorted.push_back(keys.back() + " before " + k);
      keys.push_back(k);
      // Set anew at each key, so the mark does not reach past the value of that key.
      kept_next = !stack.back().kept && (k == "preset_settings" || k == "feedback");
      return true;
    }
    bool end_object() override {
      stack.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the parse with a failure, and the assertion below then prints the text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } sax;
  ASSERT_TRUE(Json::sax_parse(text, &sax)) << text;
  EXPECT_TRUE(sax.unsorted.empty()) << testing::PrintToString(sax.unsorted);

  // From here on the text is compared as a tree, so the expected values may list their keys in any
  // order and with white space.
  const Json record = Json::parse(text);
  EXPECT_EQ(keys_as_written(text),
            (std::vector<std::string>{"action_icons", "action_palette", "active_id",
                                      "browse_supported", "copied_id", "document", "editing_id",
                                      "error", "fills", "interaction", "library", "macros",
                                      "palette", "response", "result"}));
  // The fixture does have an editor catalog; the snapshot record leaves it out.
  EXPECT_FALSE(record.contains("editor_catalog"));
  EXPECT_EQ(record["active_id"], nullptr);
  EXPECT_EQ(record["error"], nullptr);
  EXPECT_EQ(record["result"], nullptr);
  EXPECT_EQ(record["response"], 12);
  EXPECT_EQ(record["browse_supported"], true);
  EXPECT_EQ(record["fills"], Json::parse(R"(["red","blue"])"));
  EXPECT_EQ(record["action_icons"],
            Json::parse(R"({"cancel":"c","undo":"data:image/png;base64,UU=="})"));

  // Library, macro and palette forms.
  EXPECT_EQ(record["library"], Json::parse(R"([
      {"icon":"data:image/png;base64,AA==","id":"P","name":"Main","picture":null},
      {"icon":null,"id":"Q","name":"Q\"uote\u0001","picture":null}])"));
  // The fixture's macro also has an "extra" member, which does not reach the output.
  EXPECT_EQ(record["macros"], Json::parse(R"([{"id":"m-1","name":"Copy all"}])"));
  EXPECT_EQ(record["palette"], Json::parse(R"([{"action":null,"cols":null,"icon":"s",
      "label":"Stick","rows":null,"type":"STICK"}])"));
  EXPECT_EQ(record["action_palette"], Json::parse(R"([{"action":"macro","cols":1,"icon":"k",
      "label":"Macro","rows":1,"type":"KEY"}])"));

  const Json& doc = record["document"];
  // The fixture leaves out many fields, and this shows what they become: plain flags such as
  // can_redo turn into false, optional ones such as canvas_dark into null, and missing lists such
  // as tools into []. The first widget's empty glyph keeps its place, with null for both icon and
  // text.
  EXPECT_EQ(doc, Json::parse(R"({
      "blocked":[{"col":3,"cols":1,"row":1,"rows":1}],
      "can_redo":false,"can_reset":false,"can_undo":true,
      "canvas_artwork_version":null,"canvas_background":null,"canvas_dark":null,
      "canvas_preview":null,"columns":4,"dirty":false,"feedback":null,"id":"P",
      "preset_settings":{"glyph":[1,2],"name":"Main"},"revision":7,"rows":2,
      "widgets":[
        {"can_delete":false,"can_duplicate":null,"can_rotate":null,"caption":null,"col":0,
         "cols":1,"fill_rgb":16711680,"glyphs":[{"icon":null,"text":"A"},{"icon":null,"text":null}],
         "icon":null,"id":"k1","ink_rgb":null,
         "key":{"action":{"kind":"macro","target":"m-1"},"consumer_usage":null,"fill":"red",
                "icon":"","keyboard":true,"label":"A","shortcut":"⌘A","show_label":true,
                "usages":[4,224]},
         "label":"Key","min_cols":null,"min_rows":null,"mouse_buttons":null,"picture":null,
         "row":1,"rows":1,"tools":[],"type":"KEY"},
        {"can_delete":null,"can_duplicate":null,"can_rotate":null,"caption":null,"col":1,
         "cols":3,"fill_rgb":null,"glyphs":[],"icon":null,"id":"t","ink_rgb":null,"key":null,
         "label":"Pad","min_cols":null,"min_rows":null,"mouse_buttons":["left"],"picture":null,
         "row":0,"rows":2,
         "tools":[{"active":false,"enabled":true,"icon":"i","id":"scroll","label":"Scroll"}],
         "type":null}]})"));
  // The kept value is the phone's, white space left out.
  EXPECT_NE(text.find(R"("preset_settings":{"name":"Main","glyph":[1,2]})"), std::string::npos);
}

TEST(SnapshotRecord, DescriptionActionsAndPresetActionsKeepTheirFields) {
  Snapshot snapshot = fixture();
  // The reference stays good for the whole test, because only the action inside the key is
  // replaced.
  auto& key = *snapshot.document->widgets[0].key;
  // Description takes the title first and the text second, the reverse of the order in which the
  // two keys are written. The line break in the title also shows that it is escaped and read back
  // unchanged.
  key.action.emplace(KeyAction{KeyAction::Description{"T\n", "body"}});
  Json record = Json::parse(snapshot_record_json(snapshot, nullptr));
  EXPECT_EQ(record["document"]["widgets"][0]["key"]["action"],
            Json::parse(R"({"kind":"description","text":"body","title":"T\n"})"));
  key.action.emplace(KeyAction{KeyAction::Preset{"Q"}});
  record = Json::parse(snapshot_record_json(snapshot, nullptr));
  EXPECT_EQ(record["document"]["widgets"][0]["key"]["action"],
            Json::parse(R"({"kind":"preset","target":"Q"})"));
}

TEST(InteractionRecord, ShowsOnlyWithADocumentOfItsRevision) {
  Snapshot snapshot = fixture();
  // By position: revision, selected, hovered, ghost, valid, from_mac. The ghost is given as
  // column, row, columns, rows, so 1, 0, 2, 1 comes out as col 1, cols 2, row 0, rows 1.
  Interaction interaction{7, "k1", std::nullopt, GridRect{1, 0, 2, 1}, true, false};
  std::optional<Interaction> stored = interaction;
  ASSERT_NE(shown_interaction(snapshot, stored), nullptr);
  Json record = Json::parse(snapshot_record_json(snapshot, shown_interaction(snapshot, stored)));
  EXPECT_EQ(record["interaction"], Json::parse(R"({"from_mac":false,
      "ghost":{"col":1,"cols":2,"row":0,"rows":1},"hovered":null,"revision":7,"selected":"k1",
      "valid":true})"));
  // Written on its own, the interaction has the same content as inside the snapshot record.
  EXPECT_EQ(Json::parse(interaction_record_json(*stored)), record["interaction"]);

  // The document stays at revision 7, so 8 no longer matches.
  stored->revision = 8;
  EXPECT_EQ(shown_interaction(snapshot, stored), nullptr);
  EXPECT_EQ(shown_interaction(snapshot, std::nullopt), nullptr);
  // Back to the matching revision, so that the missing document is the only reason for the next
  // null.
  stored->revision = 7;
  snapshot.document.reset();
  EXPECT_EQ(shown_interaction(snapshot, stored), nullptr);
  EXPECT_EQ(Json::parse(snapshot_record_json(snapshot, nullptr))["document"], nullptr);
}

std::vector<std::uint8_t> whole_snapshot(std::uint32_t generation, std::string_view json) {
  // Only the lowest byte of the generation is filled in, so the helper is good for generations up
  // to 255.
  std::vector<std::uint8_t> p = {0, 0, 0, static_cast<std::uint8_t>(generation), kSnapshotWhole};
  p.insert(p.end(), json.begin(), json.end());
  return p;
}

TEST(MirrorRecords, NullWithoutASnapshotAndTheCatalogOnlyWhileWatched) {
  NewMirror m = new_mirror_state();
  EXPECT_EQ(mirror_snapshot_json(m.mirror), std::nullopt);
  EXPECT_EQ(mirror_interaction_json(m.mirror), std::nullopt);
  EXPECT_EQ(mirror_editor_catalog_json(m.mirror), std::nullopt);

  (void)apply_watch_request(m.mirror, "A", WatchRequest{"A", "P", std::nullopt, false});
  // The first watch raised the generation from 0 to 1, and the message has to carry that number to
  // be accepted.
  ASSERT_TRUE(apply_mirror_message(m.mirror, whole_snapshot(1, kFixture)));
  ASSERT_TRUE(mirror_snapshot_json(m.mirror));
  EXPECT_EQ(mirror_editor_catalog_json(m.mirror), R"({"keys":["a"]})");

  // Watching another phone: the catalog stays stored but reads null until the watch is back.
  (void)apply_watch_request(m.mirror, "A", WatchRequest{"B", "P", std::nullopt, false});
  EXPECT_EQ(mirror_editor_catalog_json(m.mirror), std::nullopt);
  // The snapshot is gone when the watch moves away, whereas the catalog is merely hidden.
  EXPECT_EQ(mirror_snapshot_json(m.mirror), std::nullopt);
  (void)apply_watch_request(m.mirror, "A", WatchRequest{"A", "P", std::nullopt, false});
  // No new message came in between, so this is the catalog stored earlier. The watch has a new
  // generation by now, which does not affect it.
  EXPECT_EQ(mirror_editor_catalog_json(m.mirror), R"({"keys":["a"]})");
}

TEST(KeptJsonText, LeavesOutWhiteSpaceOutsideStringsOnly) {
  // Spaces, the tab and the line break between tokens go. The spaces in "a b" and after the
  // escaped quote stay, which shows that such a quote does not end the string.
  EXPECT_EQ(kept_json_text(KeptJson("{ \"a b\" :\t[ 1 ,\n\"x \\\" y\" ] }")),
            "{\"a b\":[1,\"x \\\" y\"]}");
  // A string holding one escaped backslash has nothing to leave out and comes back unchanged.
  EXPECT_EQ(kept_json_text(KeptJson("\"\\\\\"")), "\"\\\\\"");
}

}  // namespace
}  // namespace ov::preset_mirror
