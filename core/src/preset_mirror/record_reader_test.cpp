/*
 * Checks the record readers by feeding them JSON text and comparing either the record that comes
 * back or the wording and byte position of the refusal. Small builders nest a widget in a document
 * and a document in a snapshot, so a case spells out only what it is about. Tables of cases go
 * through one shared check that settles accept or refuse; the plain tests look at field values,
 * list capacities, where boxes are kept and how much stack is used. Several tests read the same
 * content in two ways, or compare with the strict JSON reader, so that a shortcut for plainly
 * written input cannot drift from the full path.
 */
#include "preset_mirror/record_reader.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "json/strict_json.h"

namespace ov::preset_mirror {
namespace {

// The smallest widget the reader accepts: these six fields are required and everything else may be
// absent. A case about a missing, reordered or wrongly typed required field cannot start from this
// text and writes its own.
const std::string kWidget = R"({"id":"w1","label":"A","col":0,"row":0,"cols":1,"rows":1})";

// A widget with its required fields and `extra` (which begins with a comma) added.
std::string widget(const std::string& extra) {
  // The object is closed only after `extra`, so its keys land inside the widget. An `extra` naming
  // a field already present makes a repeated key: `,"id":"w2"` gives "id" twice, which is how
  // widget_id_twice earns its refusal.
  return R"({"id":"w1","label":"A","col":0,"row":0,"cols":1,"rows":1)" + extra + "}";
}

// The required fields of a widget's "key" object, with `extra` placed inside it; `extra` is either
// empty or begins with a comma. Cases that leave out a required field write the object in full
// instead.
std::string key_props(const std::string& extra) {
  return R"({"label":"K","shortcut":"Cmd+K","keyboard":true,"icon":"","fill":"","show_label":true)" +
         extra + "}";
}

// A document holding the given widgets and `extra`.
std::string document(const std::string& widgets, const std::string& extra = "") {
  // `widgets` is the inside of the list without its brackets, so an empty string gives an empty
  // list and a caller with several widgets joins them with commas. `extra` lands after the list,
  // at the level of the document, and brings its own leading comma.
  return R"({"id":"P","revision":3,"columns":6,"rows":4,"widgets":[)" + widgets + "]" + extra + "}";
}

// A snapshot: the required library plus `extra`.
std::string snapshot(const std::string& extra) {
  return R"({"library":[])" + extra + "}";
}

// Puts the document at the second level of nesting, which the depth cases rely on: the snapshot is
// level 1 and the document level 2, so 125 arrays under "preset_settings" reach level 127 and are
// kept, while 126 reach 128 and are refused. Directly under the snapshot, "editor_catalog" has
// room for one more, 126.
std::string with_document(const std::string& doc) {
  return snapshot(R"(,"document":)" + doc);
}

// Exactly n levels, balanced: n = 3 gives `[[[]]]`. The innermost array is empty and counts as a
// level of its own.
std::string nested_arrays(std::size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

// Exactly n levels around a number: n = 2 gives `{"a":{"a":0}}`. Every level needs a key and a
// colon, so skipping this takes a different path through the syntax than nested arrays do.
std::string nested_objects(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += R"({"a":)";
  s += "0";
  s += std::string(n, '}');
  return s;
}

// One row of a table: a text and whether it must be read or refused. The tables are instantiated
// without a name generator, so the tests themselves are numbered; `name` is what identifies a row
// in a failure.
struct Case {
  const char* name;
  std::string text;
  bool ok;
  // Left empty, it matches whatever the error says, because searching for an empty string succeeds
  // at position 0. Rows without a complaint therefore check the refusal alone, not its reason.
  const char* complaint = "";  // a part of the error text, when refused
  // googletest finds this by argument-dependent lookup and uses it to print the parameter. Without
  // it a failing row would be shown as the raw bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// A template because the readers return different Result types; it needs no more of R than ok()
// and error().text.
template <class R>
void expect_outcome(const R& r, const Case& c) {
  // A fatal check on purpose: when a text that should be refused was read, the function returns
  // here and error() below is not asked of a successful result. The message makes the same choice,
  // as a mismatch can go either way.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "read" : r.error().text);
  if (!c.ok) {
    // Looks for a part of the text, since an error begins with its position, as in "at byte 14:
    // missing field `id`". A row that cares about the position includes it in its complaint.
    EXPECT_NE(r.error().text.find(c.complaint), std::string::npos) << r.error().text;
  }
}

// The plain tests below use the same suite name without clashing: the parameterised ones are
// registered under the prefix given at instantiation, as Snapshot/SnapshotReading, and only they
// have a parameter to get.
class SnapshotReading : public ::testing::TestWithParam<Case> {};

TEST_P(SnapshotReading, AcceptsOrRefuses) {
  const Case& c = GetParam();
  auto r = read_snapshot(c.text);
  expect_outcome(r, c);
}

// Positions follow two rules. A missing field is reported just past the record's closing brace: in
// `{"library":[{}]}` the inner braces are bytes 12 and 13, so the error is at 14. A repeated key
// is reported at its second value: in `{"library":[],"library":[]}` the second key starts at 14,
// its colon is 23 and the error is at 24. Integer rows sit on both sides of a limit:
// 18446744073709551615 is the largest 64-bit value and 4294967295 the largest 32-bit one.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, SnapshotReading,
    ::testing::Values(
        // Required, defaulted and optional fields of the snapshot.
        Case{"library_only", R"({"library": []})", true},
        Case{"no_library", R"({"macros":[],"browse_supported":true})", false,
             "missing field `library`"},
        Case{"library_null", R"({"library":null})", false, "expected an array"},
        Case{"library_of_other_case", R"({"Library":[]})", false, "missing field `library`"},
        Case{"document_null", snapshot(R"(,"document":null)"), true},
        Case{"browse_supported_null", snapshot(R"(,"browse_supported":null)"), false},
        Case{"macros_null", snapshot(R"(,"macros":null)"), false},
        Case{"response_null", snapshot(R"(,"response":null)"), false},
        Case{"optional_texts_null", snapshot(R"(,"error":null,"result":null,"active_id":null)"),
             true},
        Case{"bool_as_number", snapshot(R"(,"browse_supported":1)"), false, "boolean"},
        Case{"text_as_number", snapshot(R"(,"error":7)"), false, "string"},
        Case{"summary_without_name", R"({"library":[{"id":"a"}]})", false, "missing field `name`"},
        Case{"summary_empty", R"({"library":[{}]})", false, "at byte 14: missing field `id`"},
        Case{"macro_without_id", snapshot(R"(,"macros":[{"name":"m"}])"), false,
             "missing field `id`"},
        Case{"palette_without_icon", snapshot(R"(,"palette":[{"type":"KEY","label":"Key"}])"),
             false, "missing field `icon`"},
        Case{"palette_without_size",
             snapshot(R"(,"palette":[{"type":"KEY","label":"Key","icon":""}])"), true},
        Case{"action_icons_not_text", snapshot(R"(,"action_icons":{"undo":1})"), false},
        // Repeated keys.
        Case{"library_twice", R"({"library":[],"library":[]})", false,
             "at byte 24: duplicate field `library`"},
        Case{"document_null_then_object",
             snapshot(R"(,"document":null,"document":)" + document("")), false,
             "duplicate field `document`"},
        Case{"unknown_key_twice", snapshot(R"(,"x":1,"x":[2])"), true},
        Case{"widget_id_twice", with_document(document(widget(R"(,"id":"w2")"))), false,
             "duplicate field `id`"},
        // Integer ranges.
        Case{"revision_u64_max",
             with_document(R"({"id":"P","revision":18446744073709551615,"columns":1,"rows":1,)"
                           R"("widgets":[]})"),
             true},
        Case{"revision_u64_max_plus_one",
             with_document(R"({"id":"P","revision":18446744073709551616,"columns":1,"rows":1,)"
                           R"("widgets":[]})"),
             false, "out of range"},
        Case{"revision_negative",
             with_document(R"({"id":"P","revision":-1,"columns":1,"rows":1,"widgets":[]})"), false,
             "negative"},
        Case{"revision_fraction",
             with_document(R"({"id":"P","revision":5.0,"columns":1,"rows":1,"widgets":[]})"), false,
             "fraction"},
        Case{"revision_exponent",
             with_document(R"({"id":"P","revision":1e2,"columns":1,"rows":1,"widgets":[]})"), false,
             "exponent"},
        Case{"revision_leading_zero",
             with_document(R"({"id":"P","revision":01,"columns":1,"rows":1,"widgets":[]})"), false},
        Case{"blocked_col_u32_max",
             with_document(document("", R"(,"blocked":[{"col":4294967295,"row":0,"cols":1,)"
                                        R"("rows":1}])")),
             true},
        Case{"blocked_col_u32_max_plus_one",
             with_document(document("", R"(,"blocked":[{"col":4294967296,"row":0,"cols":1,)"
                                        R"("rows":1}])")),
             false, "out of range"},
        Case{"canvas_background_above_rgb",
             with_document(document("", R"(,"canvas_background":16777216)")), true},
        Case{"response_u64_max", snapshot(R"(,"response":18446744073709551615)"), true},
        // Document fields.
        Case{"document_without_widgets",
             with_document(R"({"id":"P","revision":1,"columns":1,"rows":1})"), false,
             "missing field `widgets`"},
        Case{"document_flags_null", with_document(document("", R"(,"dirty":null)")), false},
        Case{"document_kept_values_null",
             with_document(document("", R"(,"feedback":null,"preset_settings":null)")), true},
        // Trailing bytes and text that is not a snapshot.
        Case{"trailing_line_feed", "{\"library\":[]}\n", true},
        Case{"leading_white_space", " \t\r\n{\"library\":[]}", true},
        Case{"trailing_byte", "{\"library\":[]} x", false, "trailing"},
        Case{"two_objects", "{\"library\":[]}{}", false, "trailing"}, Case{"empty", "", false},
        Case{"only_white_space", "  \n", false},
        Case{"array_at_top", "[]", false, "expected an object"},
        Case{"cut_short", "{\"library\":[]", false},
        Case{"trailing_comma", "{\"library\":[],}", false},
        Case{"single_quotes", "{'library':[]}", false},
        Case{"invalid_utf8_in_text", snapshot(",\"error\":\"\xC3\x28\""), false, "UTF-8"},
        Case{"overlong_utf8", snapshot(",\"error\":\"\xC0\xAF\""), false, "UTF-8"},
        Case{"encoded_surrogate_utf8", snapshot(",\"error\":\"\xED\xA0\x80\""), false, "UTF-8"},
        Case{"lone_surrogate_escape", snapshot(R"(,"error":"\ud800")"), false, "surrogate"},
        Case{"control_character", snapshot(",\"error\":\"a\nb\""), false, "control"},
        // Unknown keys are skipped at any depth, but must still be JSON.
        Case{"unknown_scalars", snapshot(R"(,"new":true,"n":-1.5e3,"s":"x","z":null)"), true},
        Case{"unknown_nested_1000", snapshot(R"(,"future":)" + nested_arrays(1000)), true},
        Case{"unknown_nested_objects_1000", snapshot(R"(,"future":)" + nested_objects(1000)), true},
        Case{"unknown_in_widget", with_document(document(widget(R"(,"new":{"a":[1,{"b":2}]})"))),
             true},
        Case{"unknown_malformed", snapshot(R"(,"future":[1,])"), false},
        Case{"unknown_unbalanced", snapshot(R"(,"future":[1})"), false},
        Case{"unknown_bad_number", snapshot(R"(,"future":[01])"), false},
        Case{"unknown_invalid_utf8", snapshot(",\"future\":[\"\xFF\"]"), false, "UTF-8"},
        // Depth of the values that are kept: the snapshot object is the first level.
        Case{"catalog_126_levels", snapshot(R"(,"editor_catalog":)" + nested_arrays(126)), true},
        Case{"catalog_127_levels", snapshot(R"(,"editor_catalog":)" + nested_arrays(127)), false,
             "127 levels"},
        Case{"preset_settings_125_levels",
             with_document(document("", R"(,"preset_settings":)" + nested_arrays(125))), true},
        Case{"preset_settings_126_levels",
             with_document(document("", R"(,"preset_settings":)" + nested_arrays(126))), false,
             "127 levels"},
        Case{"catalog_repeated_key", snapshot(R"(,"editor_catalog":{"a":1,"a":2})"), true}));

// Separate from the snapshot table so that a row can give only the widget's own text; the wrapping
// is done in the test body.
class WidgetReading : public ::testing::TestWithParam<Case> {};

TEST_P(WidgetReading, AcceptsOrRefuses) {
  const Case& c = GetParam();
  // Wraps the widget in a valid document and snapshot, so a refusal can come only from the row's
  // own text. Byte positions would count the wrapping too, which is why these rows name the
  // complaint without a position.
  auto r = read_snapshot(with_document(document(c.text)));
  expect_outcome(r, c);
}

INSTANTIATE_TEST_SUITE_P(
    Widget, WidgetReading,
    ::testing::Values(
        Case{"required_only", kWidget, true},
        Case{"key_written_with_escapes", R"({"id":"w","l\u0061bel":"A","col":0,"row":0,"cols":1,"rows":1})",
             true},
        Case{"white_space_around_keys",
             "{ \"id\" : \"w\" ,\"label\"  :\"A\", \"col\":0,\"row\"\t:0,\"cols\":1,\"rows\":1 }",
             true},
        Case{"key_twice_once_before_white_space",
             R"({"id":"w","label":"A","label" :"B","col":0,"row":0,"cols":1,"rows":1})", false,
             "duplicate field `label`"},
        Case{"key_twice_once_with_escapes",
             R"({"id":"w","label":"A","l\u0061bel":"B","col":0,"row":0,"cols":1,"rows":1})", false,
             "duplicate field `label`"},
        Case{"keys_out_of_order_then_twice",
             R"({"rows":1,"cols":1,"row":0,"col":0,"label":"A","id":"w","rows":2})", false,
             "duplicate field `rows`"},
        Case{"no_label", R"({"id":"w","col":0,"row":0,"cols":1,"rows":1})", false,
             "missing field `label`"},
        Case{"id_not_text", R"({"id":1,"label":"A","col":0,"row":0,"cols":1,"rows":1})", false},
        Case{"glyphs_null", widget(R"(,"glyphs":null)"), false},
        Case{"tools_null", widget(R"(,"tools":null)"), false},
        Case{"mouse_buttons_null", widget(R"(,"mouse_buttons":null)"), true},
        Case{"mouse_buttons_not_text", widget(R"(,"mouse_buttons":[1])"), false},
        Case{"key_null", widget(R"(,"key":null)"), true},
        Case{"col_negative", R"({"id":"w","label":"A","col":-1,"row":0,"cols":1,"rows":1})", false,
             "negative"},
        Case{"col_fraction", R"({"id":"w","label":"A","col":1.5,"row":0,"cols":1,"rows":1})", false,
             "fraction"},
        Case{"col_digit_then_exponent",
             R"({"id":"w","label":"A","col":1e1,"row":0,"cols":1,"rows":1})", false, "exponent"},
        Case{"col_zero_then_digit",
             R"({"id":"w","label":"A","col":05,"row":0,"cols":1,"rows":1})", false,
             "leading zero"},
        Case{"col_too_large",
             R"({"id":"w","label":"A","col":4294967296,"row":0,"cols":1,"rows":1})", false,
             "out of range"},
        Case{"fill_rgb_null", widget(R"(,"fill_rgb":null,"can_delete":null)"), true},
        Case{"glyph_fields_null", widget(R"(,"glyphs":[{"icon":null,"text":"x","n":[]}])"), true},
        Case{"tool_complete",
             widget(R"(,"tools":[{"id":"t","label":"T","icon":"","enabled":true,"active":false}])"),
             true},
        Case{"tool_without_enabled",
             widget(R"(,"tools":[{"id":"t","label":"T","icon":"","active":false}])"), false,
             "missing field `enabled`"},
        Case{"key_minimal", widget(R"(,"key":)" + key_props("")), true},
        Case{
            "key_without_shortcut",
            widget(R"(,"key":{"label":"K","keyboard":true,"icon":"","fill":"","show_label":true})"),
            false, "missing field `shortcut`"},
        Case{"key_without_show_label",
             widget(R"(,"key":{"label":"K","shortcut":"","keyboard":true,"icon":"","fill":""})"),
             false, "missing field `show_label`"},
        Case{"usages_null", widget(R"(,"key":)" + key_props(R"(,"usages":null)")), false},
        Case{"usages_listed", widget(R"(,"key":)" + key_props(R"(,"usages":[4,225])")), true},
        Case{"consumer_usage_u16_max",
             widget(R"(,"key":)" + key_props(R"(,"consumer_usage":65535)")), true},
        Case{"consumer_usage_too_large",
             widget(R"(,"key":)" + key_props(R"(,"consumer_usage":65536)")), false, "out of range"},
        Case{"action_null", widget(R"(,"key":)" + key_props(R"(,"action":null)")), true},
        Case{"action_target_before_kind",
             widget(R"(,"key":)" + key_props(R"(,"action":{"target":"p2","kind":"preset"})")),
             true},
        Case{"macro_without_target",
             widget(R"(,"key":)" + key_props(R"(,"action":{"kind":"macro"})")), false,
             "missing field `target`"},
        Case{"description_empty_text",
             widget(R"(,"key":)" +
                    key_props(R"(,"action":{"kind":"description","title":"T","text":""})")),
             true},
        Case{"kind_capital",
             widget(R"(,"key":)" + key_props(R"(,"action":{"kind":"Preset","target":"p"})")), false,
             "unknown variant `Preset`"},
        Case{"extra_keys_everywhere",
             widget(R"(,"x":1,"key":)" +
                    key_props(R"(,"y":{"z":[]},"action":{"kind":"macro","target":"m","w":0})")),
             true}));

// Sets the fields to values that differ from their defaults where it can, so a field that is
// dropped or swapped shows up in ReadsEveryField. It also holds two traps: an unknown key in the
// library entry, and "undo" given twice in "action_icons". The expectations in that test quote
// these values, so the two must change together.
const std::string kFullSnapshot = R"({
    "library":[{"id":"p1","name":"Main","icon":"data:i","picture":null,"extra":1}],
    "macros":[{"id":"m1","name":"Copy"}],
    "document":{"id":"p1","revision":9,"columns":6,"rows":4,"widgets":[
      {"id":"w1","label":"Play","col":1,"row":2,"cols":3,"rows":1,"type":"KEY","caption":"c",
       "icon":"data:x","picture":"data:p","glyphs":[{"icon":"data:g"},{"text":"\u00e9\ud83d\ude00"}],
       "fill_rgb":16711680,"ink_rgb":255,"mouse_buttons":["left"],"can_delete":false,
       "can_duplicate":true,"can_rotate":true,"min_cols":1,"min_rows":2,
       "key":{"label":"K","shortcut":"Space","usages":[44],"consumer_usage":205,
              "action":{"kind":"description","text":"body","title":"head"},
              "keyboard":false,"icon":"none","fill":"blue","show_label":true},
       "tools":[{"id":"t","label":"Tool","icon":"data:t","enabled":true,"active":true}]}],
      "canvas_preview":"data:c","canvas_background":1193046,"canvas_dark":true,
      "canvas_artwork_version":2,"preset_settings":{"name":"Main","n":[1,2.5,null]},
      "can_undo":true,"can_redo":false,"can_reset":true,
      "blocked":[{"col":0,"row":3,"cols":6,"rows":1}],"feedback":{"line":2},"dirty":true},
    "error":"offline","browse_supported":true,"result":"applied","response":42,
    "active_id":"p1","editing_id":"p1","copied_id":null,
    "palette":[{"type":"TRACKPAD","label":"Pad","icon":"data:i","cols":2,"rows":2}],
    "action_palette":[{"type":"KEY","label":"Go","icon":"","action":"preset"}],
    "fills":["blue","red"],
    "action_icons":{"undo":"first","redo":"r","undo":"second"},
    "editor_catalog":{"icons":[{"id":"a"}],"limits":{"title":80}}
  })";

TEST(SnapshotReading, FillsDefaultsForAMinimalSnapshot) {
  auto r = read_snapshot(R"({"library": []})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  // Compares the whole record, so a field whose absent value in the reader differs from its
  // member's own initialiser fails here, including fields added later, as long as the record's
  // equality covers them.
  EXPECT_EQ(*r, Snapshot{});
}

TEST(SnapshotReading, ReadsEveryField) {
  const std::string& text = kFullSnapshot;
  auto r = read_snapshot(text);
  ASSERT_TRUE(r.ok()) << r.error().text;
  const Snapshot& s = *r;
  ASSERT_EQ(s.library.size(), 1u);
  // tie refers to the fields without copying them and compares them one by one with the literals.
  EXPECT_EQ(std::tie(s.library[0].id, s.library[0].name), std::tuple("p1", "Main"));
  EXPECT_EQ(s.library[0].icon, "data:i");
  EXPECT_FALSE(s.library[0].picture);
  // The braces fill the record in member order, id then name, not in the order the JSON might use.
  EXPECT_EQ(s.macros, (RecordList<ActionTarget>{{"m1", "Copy"}}));
  EXPECT_EQ(s.error, "offline");
  EXPECT_TRUE(s.browse_supported);
  EXPECT_EQ(s.result, "applied");
  EXPECT_EQ(s.response, 42u);
  EXPECT_EQ(s.copied_id, std::nullopt);
  EXPECT_EQ(s.palette[0].cols, 2u);
  EXPECT_EQ(s.action_palette[0].action, "preset");
  EXPECT_EQ(s.action_palette[0].cols, std::nullopt);
  // A flat list of two strings becomes a JSON array; only a list made of pairs that each start
  // with a string would become an object.
  EXPECT_EQ(s.fills, nlohmann::json({"blue", "red"}));
  // The map takes the repeated "undo" and keeps the later value, unlike a record's known keys,
  // where a second one fails the read.
  EXPECT_EQ(s.action_icons.at("undo"), "second");
  EXPECT_EQ(s.editor_catalog,
            nlohmann::json::parse(R"({"icons":[{"id":"a"}],"limits":{"title":80}})"));

  // Fatal, because everything after this dereferences the document.
  ASSERT_TRUE(s.document.has_value());
  const Document& d = *s.document;
  EXPECT_EQ(d.revision, 9u);
  EXPECT_EQ(d.canvas_background, 1193046u);
  EXPECT_EQ(d.canvas_dark, true);
  EXPECT_EQ(d.preset_settings, nlohmann::json::parse(R"({"name":"Main","n":[1,2.5,null]})"));
  EXPECT_TRUE(d.can_undo && d.can_reset && d.dirty && !d.can_redo);
  // The order is col, row, cols, rows. The four numbers are not all the same, so most mix-ups
  // between them would show.
  EXPECT_EQ(d.blocked, (RecordList<GridRect>{{0, 3, 6, 1}}));
  ASSERT_EQ(d.widgets.size(), 1u);
  const Widget& w = d.widgets[0];
  EXPECT_EQ(w.col, 1u);
  EXPECT_EQ(w.rows, 1u);
  EXPECT_EQ(w.type, "KEY");
  ASSERT_EQ(w.glyphs.size(), 2u);
  EXPECT_EQ(w.glyphs[0].icon(), "data:g");
  EXPECT_EQ(w.glyphs[1].text(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(w.glyphs[1].icon(), std::nullopt);
  EXPECT_EQ(w.mouse_buttons, (TextList{"left"}));
  EXPECT_EQ(w.can_delete, false);
  EXPECT_EQ(w.min_rows, 2u);
  ASSERT_TRUE(w.key.has_value());
  EXPECT_EQ(w.key->usages, (RecordList<std::uint32_t>{44}));
  EXPECT_EQ(w.key->consumer_usage, 205);
  // The JSON gives "text" before "title", while the record holds the title first; a reader that
  // stored values in the order they arrive would swap head and body.
  EXPECT_EQ(w.key->action, (KeyAction{KeyAction::Description{"head", "body"}}));
  EXPECT_EQ(w.key->icon, "none");
  EXPECT_EQ(w.tools.size(), 1u);
}

// Pins how a value that is kept as JSON comes out when its tree is built: which number type each
// spelling gets, how escapes in keys and texts decode, and that the strict syntax still applies
// inside it.
TEST(SnapshotReading, KeepsJsonValuesWithTheirContent) {
  auto r = read_snapshot(snapshot(
      R"(,"editor_catalog":{"a":1,"b":[-5,18446744073709551615,18446744073709551616,0.5,1e2],)"
      R"("a":{"x":"\u00e9\n"},"\u0063":true,"e":{},"f":[],"n":null})"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  // The tree is const so that operator[] cannot add a missing key as null, which would upset the
  // count of keys further down.
  const nlohmann::json c = r->editor_catalog->tree();
  EXPECT_EQ(c["a"], nlohmann::json({{"x", "\xC3\xA9\n"}}));  // a repeated key keeps the last
  // The spelling decides the type. -5 stays a signed integer and 18446744073709551615 an unsigned
  // one; one more no longer fits 64 bits and turns into a floating-point number, as does 1e2,
  // since an exponent makes a number floating even when its value is whole.
  EXPECT_TRUE(c["b"][0].is_number_integer());
  EXPECT_EQ(c["b"][0].get<std::int64_t>(), -5);
  EXPECT_EQ(c["b"][1].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(c["b"][2].is_number_float());
  EXPECT_TRUE(c["b"][4].is_number_float());
  EXPECT_EQ(c["c"], true);
  EXPECT_TRUE(c["e"].is_object() && c["f"].is_array() && c["n"].is_null());
  // Seven members were written, but "a" came twice, which leaves a, b, c, e, f and n.
  EXPECT_EQ(c.size(), 6u);

  // These are refused by read_snapshot itself: a kept value is checked in full while the snapshot
  // is read, not put off until somebody asks for its tree.
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"editor_catalog":[1e400])")).ok());
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"editor_catalog":{"a" 1})")).ok());
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"editor_catalog":[1,])")).ok());
}

// A number too close to zero for a double is zero, as every JSON reader rounds it; one too
// large for a double still fails.
TEST(SnapshotReading, ANumberTooSmallForADoubleIsZero) {
  // The cases reach zero in different ways. 1e-400 is below the smallest double, about 4.9e-324.
  // The exponent of "c" has 21 digits and does not fit a 64-bit integer, so reading it must not
  // overflow a counter on the way.
  auto r = read_snapshot(with_document(document(
      "", R"(,"preset_settings":{"a":1e-400,"b":-1e-400,"c":0.000001e-999999999999999999999,)"
          R"("d":123456789e-330})")));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const nlohmann::json settings = r->document->preset_settings->tree();
  for (const char* key : {"a", "b", "c"}) {
    // The type is checked besides the value, because an integer 0 would compare equal as well. For
    // "b" either sign of zero passes, as -0.0 equals 0.0.
    EXPECT_TRUE(settings[key].is_number_float()) << key;
    EXPECT_EQ(settings[key].get<double>(), 0.0) << key;
  }
  // Its exponent is below a double's, its value (1.2e-322) is not: the digits count.
  const double tiny = std::strtod("123456789e-330", nullptr);
  // Guards the comparison that follows: if strtod gave zero here, a reader that wrongly rounds "d"
  // to zero would pass unnoticed.
  ASSERT_GT(tiny, 0.0);
  EXPECT_EQ(settings["d"].get<double>(), tiny);
  // The mirror image of "d": the exponent 307 alone is within a double's range, but 18e307 is
  // 1.8e308, just above the largest double of about 1.798e308.
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"editor_catalog":[18e307])")).ok());
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"editor_catalog":[-1e400])")).ok());
  EXPECT_FALSE(read_snapshot(snapshot(R"(,"response":1e-400)")).ok());  // not an integer
}

// Lists take exactly the room of their elements: grown by doubling, a list of many small
// elements would hold up to three times what it needs while it grows. The glyphs mix quoted
// brackets and commas with long runs of nested brackets and commas outside any quote.
TEST(SnapshotReading, LongListsAreSizedExactly) {
  // Joins n copies with commas and adds no brackets, so the result can go straight between the
  // brackets of a list.
  auto repeat = [](const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += (i ? "," : "") + item;
    return s;
  };
  // The repeated glyph text holds four elements, so 1000 copies make 4000. Only the commas between
  // those four count: the comma and bracket in "a,]" are inside a string, and those under "future"
  // are deeper in the nesting.
  const std::string widget = R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,"glyphs":[)" +
                             repeat(R"({"text":"a,]"},{},{},{"future":[[1,[2,3]],[],[[[],{}]],{},[4,5,6]]})", 1000) +
                             R"(],"mouse_buttons":[)" +
                             repeat(R"("x")", 333) + R"(],"key":{"label":"","shortcut":"",)" +
                             R"("usages":[)" + repeat("4", 777) +
                             R"(],"keyboard":true,"icon":"","fill":"","show_label":false}})";
  // Written out instead of using snapshot(), whose library is empty; here the library itself is
  // one of the long lists.
  auto r = read_snapshot(R"({"library":[)" + repeat(R"({"id":"p","name":"n"})", 500) +
                         R"(],"document":)" + document(repeat(widget, 3)) + "}");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->library.size(), 500u);
  // Capacity equal to size is the point: growth by doubling would end on another number, such as
  // 512 for 500 elements.
  EXPECT_EQ(r->library.capacity(), 500u);
  const auto& widgets = r->document->widgets;
  ASSERT_EQ(widgets.size(), 3u);
  for (const Widget& w : widgets) {
    EXPECT_EQ(w.glyphs.size(), 4000u);
    EXPECT_EQ(w.glyphs.capacity(), 4000u);
    // Index 3996 is 4 * 999, the first glyph of the last repetition, and 3999 is its last. The two
    // show that the far end of the list was filled and that no element slipped by one.
    EXPECT_EQ(w.glyphs[3996].text(), "a,]");
    // This element held only the unknown key "future", whose value is skipped, so what remains
    // equals a default glyph.
    EXPECT_EQ(w.glyphs[3999], Glyph{});
    EXPECT_EQ(w.mouse_buttons->capacity(), 333u);
    EXPECT_EQ(w.key->usages.capacity(), 777u);
  }
}

// The measuring walk pairs quotes in blocks of bytes: brackets, commas, escaped quotes and
// backslashes inside strings count for nothing wherever the blocks cut them.
TEST(SnapshotReading, ListsAreSizedExactlyWhateverTheirStringsHold) {
  // Each entry is the text as written between JSON quotes. `\\` and `x\\` end in an escaped
  // backslash, so the quote after them does close the string; a walk that looked only at the byte
  // before the quote would take it as escaped. `\\\"[` is the opposite case, an escaped backslash
  // followed by a quote that really is escaped.
  const std::string texts[] = {R"(\"],[{)", R"(\\)", R"(,,]]}})", R"(\\\"[)", "", R"(x\\)"};
  // `pad` lengthens the id by one byte at a time, which moves both lists through sixteen
  // consecutive offsets, so the same quotes and backslashes fall on different sides of a block's
  // edge.
  for (std::size_t pad = 0; pad < 16; ++pad) {
    std::string glyphs, buttons;
    for (int i = 0; i < 300; ++i) {
      const std::string& t = texts[static_cast<std::size_t>(i) % std::size(texts)];
      glyphs += std::string(i ? "," : "") + R"({"text":")" + t + R"("})";
      buttons += std::string(i ? "," : "") + R"(")" + t + R"(")";
    }
    auto r = read_snapshot(with_document(document(
        R"({"id":")" + std::string(pad, 'p') + R"(","label":"","col":0,"row":0,"cols":1,"rows":1,"glyphs":[)" +
        glyphs + R"(],"mouse_buttons":[)" + buttons + "]}")));
    ASSERT_TRUE(r.ok()) << r.error().text;
    const Widget& w = r->document->widgets.at(0);
    EXPECT_EQ(w.glyphs.size(), 300u);
    // A wrong count does not spoil the elements, which are read properly either way; it shows only
    // in the capacity.
    EXPECT_EQ(w.glyphs.capacity(), 300u) << "pad " << pad;
    EXPECT_EQ(w.mouse_buttons->capacity(), 300u) << "pad " << pad;
    EXPECT_EQ(w.glyphs[0].text(), R"("],[{)");
    // Entry 3 was written `\\\"[` and decodes to a backslash, a quote and a bracket; the raw
    // literal here is that decoded text.
    EXPECT_EQ((*w.mouse_buttons)[3], R"(\"[)");
  }
}

// Each record of a list may give its keys in an order of its own; the order the record before
// used only decides which key is tried first, and a key that comes again is refused even
// where that order expected it.
TEST(SnapshotReading, RecordsOfOneListInOrdersOfTheirOwn) {
  // `a` and `c` begin with the same keys in the same order and `b` does not, so the list a, b, c,
  // a has records whose expected order fails at the first key and others where it holds for a
  // while.
  const std::string a = R"({"rows":4,"cols":3,"id":"a","label":"A","row":2,"col":1,"type":"KEY"})";
  const std::string b = R"({"id":"b","label":"B","col":5,"row":6,"cols":7,"rows":8,"caption":"c"})";
  const std::string c = R"({"rows":1,"cols":1,"id":"c","label":"C","row":0,"col":0})";
  auto r = read_snapshot(with_document(document(a + "," + b + "," + c + "," + a)));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto& w = r->document->widgets;
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(std::tuple(w[0].id, w[0].col, w[0].row, w[0].cols, w[0].rows), std::tuple("a", 1u, 2u, 3u, 4u));
  EXPECT_EQ(w[0].type, "KEY");
  EXPECT_EQ(std::tuple(w[1].id, w[1].col, w[1].row, w[1].cols, w[1].rows), std::tuple("b", 5u, 6u, 7u, 8u));
  EXPECT_EQ(w[1].caption, "c");
  // `a` had a type and `b` has none: nothing of the previous record may be left behind in the next
  // one.
  EXPECT_FALSE(w[1].type);
  EXPECT_EQ(w[2].id, "c");
  // The same text read first and read last, after differently ordered records, has to give equal
  // records.
  EXPECT_EQ(w[3], w[0]);

  // After `c`, "cols" is expected after "rows": given twice there, it is still refused.
  const std::string twice = R"({"rows":1,"cols":1,"cols":2,"id":"d","label":"D","row":0,"col":0})";
  const std::string text = with_document(document(c + "," + twice));
  auto refused = read_snapshot(text);
  ASSERT_FALSE(refused.ok());
  // The position is that of the second value: `"cols":` is seven bytes long, so adding 7 to where
  // the key starts lands on the 2.
  EXPECT_EQ(refused.error().text,
            "at byte " + std::to_string(text.find(R"("cols":2)") + 7) + ": duplicate field `cols`");
}

// A glyph keeps both texts in one block, whichever comes first, and either may be empty.
TEST(SnapshotReading, GlyphTextsInEitherOrder) {
  // The four glyphs give both texts with "text" first, both texts empty, an icon alone, and a null
  // text.
  auto r = read_snapshot(with_document(document(widget(
      R"(,"glyphs":[{"text":"t","icon":"i"},{"icon":"","text":""},{"icon":"i2"},{"text":null}])"))));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto& g = r->document->widgets.at(0).glyphs;
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].icon(), "i");
  EXPECT_EQ(g[0].text(), "t");
  // Present but empty is not the same as absent: this icon is an empty text, while the missing
  // text of the next glyph is no text at all.
  EXPECT_EQ(g[1].icon(), "");
  EXPECT_EQ(g[1].text(), "");
  EXPECT_EQ(g[2].icon(), "i2");
  EXPECT_FALSE(g[2].text());
  EXPECT_EQ(g[3], Glyph{});
}

// Glyphs written every way a phone might, plainly or not, read as their JSON says: each icon
// and text as the strict reader finds it, and refused where the strict reader refuses the glyph
// or where a text is repeated or is neither a string nor null.
TEST(SnapshotReading, GlyphsOfEveryShapeReadAsTheirJsonSays) {
  // "other" is a key the glyph does not know: it may repeat and may hold a value of any type, but
  // that value still has to be valid JSON.
  const std::vector<std::string> keys = {"icon", "text", "other"};
  const std::vector<std::string> values = {
      R"("")",       R"("a")",        R"("seven77")", R"("a longer text")", R"("\n")",
      R"("a\"b\\")", "\"\xC3\xA9\"", R"("\u00e9x")", "null",              "1",
      R"("\u12")",   "\"\x01\"",     "\"\xC3\"",     "[]"};
  // The seed is fixed, so a given build goes through the same glyphs on each run and a failing
  // round comes back.
  std::mt19937 random(7);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  for (int round = 0; round < 5000; ++round) {
    const auto space = [&] { return random() % 5 == 0 ? std::string(" ") : std::string(); };
    std::string glyph = "{";
    // Counts how often each key was written. The parsed tree cannot tell, because it keeps a
    // single value per key.
    std::map<std::string, int> times;
    const int members = static_cast<int>(random() % 4);
    for (int m = 0; m < members; ++m) {
      const std::string key = pick(keys);
      ++times[key];
      glyph += (m != 0 ? "," : "") + space() + "\"" + key + "\"" + space() + ":" + space() +
               pick(values);
    }
    glyph += space() + "}";
    SCOPED_TRACE(glyph);

    // The strict reader serves as the reference. Its own refusal of repeated keys is switched off
    // because a repeated "other" is allowed here; repeats of "icon" and "text" are judged by the
    // counts instead.
    auto tree = ov::json::read_strict(glyph, {.refuse_duplicate_keys = false});
    bool valid = tree.ok() && times["icon"] < 2 && times["text"] < 2;
    if (valid) {
      // Reached only when the tree exists. "other" is left out since the type of its value does
      // not matter.
      for (const char* key : {"icon", "text"})
        valid =
            valid && (!tree->contains(key) || (*tree)[key].is_string() || (*tree)[key].is_null());
    }
    // A plain glyph stands in front, so the one under test is the second of its list and is found
    // at index 1.
    auto r =
        read_snapshot(with_document(document(widget(R"(,"glyphs":[{"text":"x"},)" + glyph + "]"))));
    ASSERT_EQ(r.ok(), valid) << (r.ok() ? "" : r.error().text);
    if (!valid)
      continue;
    const Glyph& g = r->document->widgets.at(0).glyphs.at(1);
    // A missing key and a null both mean that there is no text; an empty string remains a text.
    auto expected = [&](const char* key) -> std::optional<std::string> {
      if (!tree->contains(key) || (*tree)[key].is_null())
        return std::nullopt;
      return (*tree)[key].get<std::string>();
    };
    EXPECT_EQ(g.icon(), expected("icon"));
    EXPECT_EQ(g.text(), expected("text"));
  }
}

// Lists of texts of every kind, long enough to be sized, with and without white space between
// the texts, read as their JSON says, or are refused where a text is not valid; the texts only
// handed on ("fills") are checked alike.
TEST(SnapshotReading, ListsOfTextsOfEveryKindReadAsTheirJsonSays) {
  const std::vector<std::string> texts = {R"("")",         R"("a")",      R"("0123456789abcdef")",
                                          R"("\n")",       R"("a\"b\\")", "\"\xC3\xA9x\"",
                                          R"("\u00e9")",   R"("\ud83d\ude00")"};
  // A bad escape, a control character, a cut UTF-8 sequence, a number and a null. Null is refused
  // as an element even though the list as a whole may be null.
  const std::vector<std::string> invalid = {R"("\x")", "\"\x01\"", "\"\xC3\"", "1", "null"};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    // Between 1 and 150 elements, which falls on both sides of the length from which the capacity
    // tests here expect exact sizing.
    const std::size_t count = 1 + random() % 150;
    // About a quarter of the lists get exactly one invalid element, at a random place, so the
    // fault turns up at the start, in the middle and at the end of runs of good texts.
    const bool broken = random() % 4 == 0;
    const std::size_t broken_at = random() % count;
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
      list += i == 0 ? "" : (random() % 8 == 0 ? ", " : ",");
      list += broken && i == broken_at ? invalid[random() % invalid.size()]
                                       : texts[random() % texts.size()];
    }
    list += "]";
    SCOPED_TRACE(list);
    // The same list is read twice: once decoded into texts, once only checked and kept as written.
    // Both have to agree on whether it is valid.
    auto r = read_snapshot(with_document(document(widget(R"(,"mouse_buttons":)" + list))));
    auto fills = read_snapshot(snapshot(R"(,"fills":)" + list));
    ASSERT_EQ(r.ok(), !broken) << (r.ok() ? "" : r.error().text);
    ASSERT_EQ(fills.ok(), !broken);
    if (broken)
      continue;
    const TextList& read = *r->document->widgets.at(0).mouse_buttons;
    EXPECT_EQ(std::vector<std::string>(read.begin(), read.end()),
              ov::json::read_strict(list)->get<std::vector<std::string>>());
    // Kept byte for byte: the random spaces after commas and the escapes are still there.
    EXPECT_EQ(fills->fills.text(), list);
  }
}

// A glyph packs which texts it has and the icon's length before their bytes: every pair of
// lengths, across the bytes kept in place and the lengths that take one, two or three bytes to
// write, comes back as it went in.
TEST(SnapshotReading, GlyphTextsOfAnyLengthComeBackAsSet) {
  // The pairs 127 and 128, and 16383 and 16384, lie on either side of 2^7 and 2^14, where a length
  // written seven bits to a byte needs one byte more; 70000 needs three. The small values lie
  // around the few bytes kept in place.
  const std::vector<std::size_t> lengths = {0, 1, 2, 5, 6, 7, 127, 128, 16383, 16384, 70000};
  BoxArena arena;
  // Goes through all pairs of lengths first without an arena and then with one. The cast is needed
  // because a braced list must have a single element type, and a bare nullptr does not have the
  // type of &arena.
  for (BoxArena* where : {static_cast<BoxArena*>(nullptr), &arena}) {
    for (std::size_t icon_size : lengths) {
      for (std::size_t text_size : lengths) {
        const std::string icon(icon_size, 'i');
        const std::string text(text_size, 't');
        SCOPED_TRACE(testing::Message() << icon_size << ", " << text_size);
        Glyph both;
        both.set(icon, text, where);
        EXPECT_EQ(both.icon(), icon);
        EXPECT_EQ(both.text(), text);
        Glyph icon_only;
        icon_only.set(icon, std::nullopt, where);
        EXPECT_EQ(icon_only.icon(), icon);
        EXPECT_EQ(icon_only.text(), std::nullopt);
        // Starts from a glyph that already holds both texts, so this also shows that set()
        // replaces the old contents: the icon must be gone afterwards, not just covered.
        Glyph text_only = both;
        text_only.set(std::nullopt, text, where);
        EXPECT_EQ(text_only.icon(), std::nullopt);
        EXPECT_EQ(text_only.text(), text);
        // Telling at length 0: an empty icon and no icon are different glyphs, and an empty icon
        // alone differs from an empty text alone.
        EXPECT_NE(both, text_only);
        EXPECT_NE(icon_only, text_only);
      }
    }
  }
  Glyph none;
  // Setting neither text gives back the default glyph, equal to one that was never set.
  none.set(std::nullopt, std::nullopt);
  EXPECT_EQ(none, Glyph{});
  EXPECT_EQ(none.icon(), std::nullopt);
  EXPECT_EQ(none.text(), std::nullopt);
}

// Lists and boxes make their records by default-initialisation, member by member: made on
// memory full of other bytes, every record type still comes out as its default, so no member
// is left without an initialiser of its own.
template <class T>
void expect_made_as_default() {
  // Raw bytes with the size and alignment of T; no T exists in them until construct() runs.
  alignas(T) unsigned char room[sizeof(T)];
  // A non-zero pattern, so a member without an initialiser keeps 0xA5 bytes and compares unequal.
  // On zeroed memory such a member could pass for its default.
  std::memset(room, 0xA5, sizeof room);
  T* made = reinterpret_cast<T*>(room);
  // Goes through the allocator on purpose: T{} written directly could set members to zero that
  // construct() leaves as they were.
  FilledBlockAllocator<T>().construct(made);
  EXPECT_TRUE(*made == T{}) << typeid(T).name();
  // The object was built in raw bytes, so nothing else ends its life; skipping this would leak
  // whatever it owns.
  made->~T();
}

TEST(SnapshotReading, RecordsMadeWithoutArgumentsAreTheirDefaults) {
  // One line for each type that is made this way; a new record type is covered only once it gets a
  // line of its own.
  expect_made_as_default<GridRect>();
  expect_made_as_default<Glyph>();
  expect_made_as_default<KeyAction>();
  expect_made_as_default<KeyProperties>();
  expect_made_as_default<WidgetTool>();
  expect_made_as_default<Widget>();
  expect_made_as_default<Document>();
  expect_made_as_default<PresetSummary>();
  expect_made_as_default<ActionTarget>();
  expect_made_as_default<PaletteItem>();
  expect_made_as_default<TextList>();
}

// A glyph of a plain text or icon alone is taken at once, one of an icon and a text or of a
// string that needs decoding is decoded at once; every other way of writing a glyph goes
// through its keys, and all read or refuse the same.
TEST(SnapshotReading, GlyphOfATextAloneReadsLikeAnyOther) {
  // The glyph's text, the values it must give, and the complaint if it must be refused. With a
  // complaint set, `text` and `icon` are not looked at.
  struct One {
    std::string json;
    std::optional<std::string> text;
    std::optional<std::string> icon = std::nullopt;
    std::string complaint = "";
  };
  // Most entries are near misses of the plain `{"text":"a"}`: a space in a different place, a key
  // one letter longer or shorter, a wrong closing bracket, a second key. Each has to leave the
  // quick way without losing or misreading anything. The last one lacks its brace, so the reader
  // meets the list's closing bracket where a brace is due.
  const One cases[] = {
      {R"({"text":"a"})", "a"},
      {R"({"text":""})", ""},
      {R"({"text":"0123456789abcdef0123"})", "0123456789abcdef0123"},
      {R"({"text":"a\nb"})", "a\nb"},
      {"{\"text\":\"\xC3\xA9\"}", "\xC3\xA9"},
      {R"({"text":"a" })", "a"},
      {R"({ "text":"a"})", "a"},
      {R"({"text": "a"})", "a"},
      {R"({"text":null})", std::nullopt},
      {R"({"icon":"i"})", std::nullopt, "i"},
      {R"({"texts":"a"})", std::nullopt},
      {R"({"tex":"a"})", std::nullopt},
      {R"({"text":"a","icon":"i"})", "a", "i"},
      {R"({"text":"a","text":"b"})", std::nullopt, std::nullopt, "duplicate field `text`"},
      {R"({"text":"a"])", std::nullopt, std::nullopt, "expected '}'"},
      {R"({"text":1})", std::nullopt, std::nullopt, "expected a string"},
      {"{\"text\":\"a\x01\"}", std::nullopt, std::nullopt, "control character"},
      // One string that needs decoding or checking, alone or before another key.
      {R"({"icon":"a\nb"})", std::nullopt, "a\nb"},
      {R"({"icon":""})", std::nullopt, ""},
      {R"({"text":"\u00e9\n"})", "\xC3\xA9\n"},
      {R"({"text":"\n" })", "\n"},
      {R"({"text":"a\n","icon":"i"})", "a\n", "i"},
      {R"({"icon":"\n","text":"t\/"})", "t/", "\n"},
      {R"({"text":"\n","text":"b"})", std::nullopt, std::nullopt, "duplicate field `text`"},
      {R"({"text":"\n",})", std::nullopt, std::nullopt, "expected a string"},
      {R"({"icon":"\u12"})", std::nullopt, std::nullopt, "invalid \\u escape"},
      {"{\"icon\":\"\xC3\"}", std::nullopt, std::nullopt, "invalid UTF-8"},
      {R"({"icon":"","text":""})", "", ""},
      {R"({"icon":"a\"","text":"b\\"})", "b\\", "a\""},
      {R"({"icon":"i","text":"t","x":1})", "t", "i"},
      {R"({"icon":"i","icon":"j"})", std::nullopt, std::nullopt, "duplicate field `icon`"},
      {R"({"icon":"i","text":null})", std::nullopt, "i"},
      {R"({"text":"t","icon":"\u0"})", std::nullopt, std::nullopt, "invalid \\u escape"},
      {R"({"text":"t","icon":"i")", std::nullopt, std::nullopt, "expected '}'"},
  };
  for (const One& one : cases) {
    SCOPED_TRACE(one.json);
    // Once alone, once after plain glyphs of a text alone.
    for (const std::string& before : {std::string(), std::string(R"({"text":"x"},{"text":""},)")}) {
      auto r = read_snapshot(
          with_document(document(widget(R"(,"glyphs":[)" + before + one.json + "]"))));
      // A refused glyph fails the whole snapshot, so there is no record to look at and the loop
      // moves on.
      if (!one.complaint.empty()) {
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().text.find(one.complaint), std::string::npos) << r.error().text;
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().text;
      // The glyph under test is the last of its list, whether or not the two plain ones stand
      // before it.
      const Glyph& g = r->document->widgets.at(0).glyphs.back();
      EXPECT_EQ(g.text(), one.text);
      EXPECT_EQ(g.icon(), one.icon);
    }
  }
}

// Runs of empty objects written plainly (`{},{},{}`) are taken several at a time; the same
// lists written with white space are read element by element. Both give the same records and
// the same list sizes, wherever a run starts or stops: before a list is sized, at its first
// element, around other records and at the list's end.
TEST(SnapshotReading, RunsOfEmptyObjectsReadAsTheirElementsOneByOne) {
  // Writes runs of `empty` with one `other` between neighbouring runs. {3, 0, 70, 1} gives 3
  // empties, other, other, 70 empties, other and 1 empty, 77 elements in all; {0, 1} starts with
  // `other`. The comma depends on whether anything has been written yet, because the first run may
  // have no elements.
  auto list = [](const std::vector<int>& runs, const std::string& empty, const std::string& other) {
    std::string s;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (int i = 0; i < runs[r] + (r != 0 ? 1 : 0); ++i)
        s += (s.empty() ? "" : ",") + (r != 0 && i == 0 ? other : empty);
    }
    return s;
  };
  // From a single object to runs of 1000. 64 and 65 lie on either side of the length from which
  // exact sizing is expected, and a 0 puts a record at the very start or two records side by side.
  const std::vector<std::vector<int>> shapes = {
      {1}, {2}, {3}, {5}, {6}, {64}, {65}, {100}, {0, 1}, {0, 0, 7}, {3, 0, 70, 1}, {31, 33, 1000, 2}};
  for (const auto& runs : shapes) {
    SCOPED_TRACE(::testing::PrintToString(runs));
    // Each shape goes through both kinds of reading in one snapshot: into glyph records, and into
    // the catalog that is kept as JSON. The separators differ, a glyph with a text in one and an
    // array holding empty objects in the other.
    auto read = [&](const std::string& empty) {
      const std::string glyphs = list(runs, empty, R"({"text":"a"})");
      const std::string catalog = "[" + list(runs, empty, R"([{},1,{"k":{}}])") + "]";
      return read_snapshot(snapshot(R"(,"editor_catalog":)" + catalog + R"(,"document":)" +
                                    document(widget(R"(,"glyphs":[)" + glyphs + "]"))));
    };
    auto plain = read("{}");
    auto spaced = read("{ }");
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    ASSERT_TRUE(spaced.ok()) << spaced.error().text;
    const auto& a = plain->document->widgets.at(0).glyphs;
    const auto& b = spaced->document->widgets.at(0).glyphs;
    EXPECT_EQ(a, b);
    // Equal contents are not enough: a miscounted run would still read properly and show only as a
    // different capacity.
    EXPECT_EQ(a.capacity(), b.capacity());
    // The trees are compared and not the texts, which differ in the space between the braces.
    EXPECT_EQ(plain->editor_catalog->tree(), spaced->editor_catalog->tree());
  }
}

// Runs of plain strings (`"a","b"`) are taken without decoding; a string with an escape, a
// control character or a multi-byte character in the middle of a run is read in full, and
// refused at its own bad byte, in a list of texts and in a list only kept as its text.
TEST(SnapshotReading, RunsOfPlainStringsStopWhereAStringNeedsReading) {
  struct Texts {
    std::string json;                // the list's elements
    std::vector<std::string> texts;  // as read; none when refused
    std::string bad = "";            // where the complaint points, when refused
    std::string complaint = "";
  };
  const std::string many(70, 'p');
  std::string seventy, seventy_json;
  // Seventy short strings, "0" to "69", enough for the list to be sized before it is filled.
  for (int i = 0; i < 70; ++i)
    seventy_json += std::string(i ? "," : "") + "\"" + std::to_string(i) + "\"";
  std::vector<std::string> seventy_texts;
  for (int i = 0; i < 70; ++i)
    seventy_texts.push_back(std::to_string(i));
  const Texts cases[] = {
      {R"("a","","bc","0123456789abcdefg")", {"a", "", "bc", "0123456789abcdefg"}},
      {R"("a","b\nc","d", "e" ,"f")", {"a", "b\nc", "d", "e", "f"}},
      {"\"a\",\"\xC3\xA9\",\"b\"", {"a", "\xC3\xA9", "b"}},
      {R"("a","\u00e9x","y")", {"a", "\xC3\xA9x", "y"}},
      {seventy_json + R"(,"z")", [&] {
         // The expected texts are the seventy plus the "z" that the JSON adds, 71 in all.
         auto t = seventy_texts;
         t.push_back("z");
         return t;
       }()},
      {"\"a\",\"b\",\"c\x01\"", {}, "\x01", "control character in a string"},
      {"\"a\",\"b\",\"c\xC3\x28\"", {}, "\xC3", "invalid UTF-8 in a string"},
      {R"("a","b","c\q")", {}, "\\q", "invalid escape in a string"},
      {R"("a","b","c)", {}, "", "unterminated string"},
  };
  for (const Texts& t : cases) {
    SCOPED_TRACE(t.json);
    const std::string buttons = with_document(document(widget(R"(,"mouse_buttons":[)" + t.json + "]")));
    const std::string fills = snapshot(R"(,"fills":[)" + t.json + "]");
    for (const std::string& text : {buttons, fills}) {
      auto r = read_snapshot(text);
      if (t.complaint.empty()) {
        ASSERT_TRUE(r.ok()) << r.error().text;
      } else {
        ASSERT_FALSE(r.ok());
        // `text.find` works because the bad bytes appear nowhere in the wrapping. With no bad byte
        // named, the complaint points to the end: the unclosed string swallows the brackets and
        // braces after it, as no further quote follows.
        const std::size_t at = t.bad.empty() ? text.size() : text.find(t.bad);
        EXPECT_EQ(r.error().text, "at byte " + std::to_string(at) + ": " + t.complaint);
      }
    }
    if (t.complaint.empty()) {
      const auto read = read_snapshot(buttons);
      const auto& list = *read->document->widgets.at(0).mouse_buttons;
      EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), t.texts);
      // Exact capacity is required only for more than 64 texts. For shorter lists the capacity is
      // compared with itself, so any value is accepted.
      EXPECT_EQ(list.capacity(), t.texts.size() > 64 ? t.texts.size() : list.capacity());
      EXPECT_EQ(read_snapshot(fills)->fills.text(), "[" + t.json + "]");
    }
  }
}

// An empty object inside a run is held to the depth limit like any other, and refused at its
// own opening brace.
TEST(SnapshotReading, EmptyObjectsInARunKeepTheDepthLimit) {
  struct Deep {
    int arrays;          // arrays around the list's elements inside the catalog
    std::string inside;  // the elements
    bool ok;
  };
  // The snapshot is level 1, so 125 arrays end at level 126 and an empty object inside them is at
  // 127, which is allowed. With 126 arrays it would be at 128. In the fourth row the braces are
  // inside a string and open no level, so the same 126 arrays are accepted.
  const Deep cases[] = {{125, "{},{},{},{},{},{},{}", true},
                        {126, "{},{},{},{},{},{},{}", false},
                        {126, "1,{},{},{},{},{},{}", false},
                        {126, R"(1,"{}",2)", true},
                        {125, "1,{},{},{},{},{},{}", true}};
  for (const Deep& d : cases) {
    const std::string text = snapshot(R"(,"editor_catalog":)" + std::string(d.arrays, '[') +
                                      d.inside + std::string(d.arrays, ']'));
    SCOPED_TRACE(d.arrays);
    SCOPED_TRACE(d.inside);
    auto r = read_snapshot(text);
    ASSERT_EQ(r.ok(), d.ok);
    if (!d.ok) {
      // Byte 0 is the snapshot's own brace and the arrays add none, so the first brace from byte 1
      // on is that of the first empty object, where the error has to point.
      EXPECT_EQ(r.error().text, "at byte " + std::to_string(text.find('{', 1)) +
                                    ": arrays and objects nested deeper than 127 levels");
    }
  }
}

// A list of megabytes is filled whole right after it is sized, so it starts on a 2 MiB boundary
// where huge pages can back all of it: page by page, filling it costs a fault per 4 KiB.
TEST(SnapshotReading, ListsOfMegabytesStartOnHugePageBoundaries) {
  // The first element is written here and the loop adds 199,999 more with their commas. Empty
  // objects give a list of megabytes from a short text.
  std::string glyphs = "{}";
  for (int i = 1; i < 200'000; ++i)
    glyphs += ",{}";
  auto r = read_snapshot(with_document(document(
      R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,"glyphs":[)" + glyphs + "]}")));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto& list = r->document->widgets.at(0).glyphs;
  ASSERT_EQ(list.size(), 200'000u);
  // Keeps the test meaningful: the alignment is expected only of lists from this size on, so if
  // Glyph became smaller, this check would ask for more elements instead of letting the next one
  // fail for no clear reason.
  ASSERT_GE(list.size() * sizeof(Glyph), ov::kHugeBlockMin);
  // 2 << 20 is 2,097,152 bytes, or 2 MiB; a remainder of 0 means that the first element lies on
  // such a boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % (std::uintptr_t{2} << 20), 0u);
}

// A snapshot with thousands of records keeps their boxes in shared blocks (the heap would grow
// a page at a time under them); a snapshot of the usual size keeps its own allocations. Either
// way a box lives as long as its record, wherever the record goes and whichever thread frees it.
TEST(SnapshotReading, TheBoxesOfADenseSnapshotOutliveTheReadWhereverTheyGo) {
  // Each widget has boxed parts of several kinds: a type, a glyph text, a key, and an action
  // inside that key.
  auto widgets = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += std::string(i ? "," : "") + R"({"id":"w)" + std::to_string(i) +
           R"(","label":"","col":0,"row":0,"cols":1,"rows":1,"type":"KEY","glyphs":[{"text":"a glyph text"},{"text":"g"}],)"
           R"("key":{"label":"a label longer than sixteen bytes","shortcut":"","keyboard":true,)"
           R"("icon":"","fill":"","show_label":false,"action":{"kind":"macro","target":"m"}}})";
    }
    return s;
  };
  auto small = read_snapshot(with_document(document(widgets(3))));
  ASSERT_TRUE(small.ok()) << small.error().text;
  // Three widgets are too few for shared blocks, so this pins the lower side of the choice; the
  // 5000 below pin the upper side.
  EXPECT_FALSE(small->document->widgets[2].key.in_arena());

  auto dense = read_snapshot(with_document(document(widgets(5000))));
  ASSERT_TRUE(dense.ok()) << dense.error().text;
  Snapshot snapshot = std::move(dense).value();
  auto& list = snapshot.document->widgets;
  ASSERT_EQ(list.size(), 5000u);
  const Widget& late = list[4999];
  // Looks at the last widget, whose boxes are made when the reader has long settled on shared
  // blocks, and checks each kind of box, down to the action inside the key.
  EXPECT_TRUE(late.key.in_arena());
  EXPECT_TRUE(late.type.in_arena());
  EXPECT_TRUE(late.glyphs[0].in_arena());
  EXPECT_TRUE(late.key->action.in_arena());

  Widget copy = late;
  // A copy gets allocations of its own, so a single widget that is kept does not depend on the
  // blocks of the snapshot it came from.
  EXPECT_FALSE(copy.key.in_arena());
  EXPECT_FALSE(copy.glyphs[0].in_arena());
  // Moves, empties, refills and overwrites boxes in four neighbouring widgets, so that boxes from
  // shared blocks and boxes with their own allocation are mixed in one list before it is copied
  // and freed.
  Widget moved = std::move(list[4000]);
  list[4001].key.reset();
  list[4002].key.emplace(*copy.key);
  list[4003] = copy;
  Snapshot second = snapshot;
  // The snapshot is moved into the thread and destroyed there, and join() makes sure this has
  // happened before the checks. From here on `late` refers to a widget that is gone; the checks
  // use only `copy`, `moved` and `second`. The lambda is mutable because it assigns to what it
  // captured.
  std::thread([gone = std::move(snapshot)]() mutable { gone = Snapshot{}; }).join();

  EXPECT_EQ(copy.key->label, "a label longer than sixteen bytes");
  EXPECT_EQ(moved.id, "w4000");
  EXPECT_EQ(std::get<KeyAction::Macro>(moved.key->action->value).target, "m");
  // `moved` left the list before the snapshot was destroyed, and its glyph texts must still be
  // readable, the longer one as well as the single letter.
  EXPECT_EQ(*moved.glyphs[0].text(), "a glyph text");
  EXPECT_EQ(*moved.glyphs[1].text(), "g");
  EXPECT_EQ(second.document->widgets[4999], copy);
  // `second` was copied after the edits, so it shows the reset key, the refilled one and the
  // overwritten widget.
  EXPECT_FALSE(second.document->widgets[4001].key);
  EXPECT_EQ(second.document->widgets[4002].key, copy.key);
  EXPECT_EQ(second.document->widgets[4003], copy);
}

// Every cut of a complete snapshot is refused, and none reads past its end (each cut is its
// own allocation, so the address sanitizer sees any overrun).
TEST(SnapshotReading, RefusesEveryCutOfASnapshot) {
  // Begins with the empty text and grows by one byte each time, so the cuts fall inside keys,
  // numbers, escapes and literals as well as between them.
  for (std::size_t n = 0; n + 1 < kFullSnapshot.size(); ++n) {
    const std::string cut = kFullSnapshot.substr(0, n);
    EXPECT_FALSE(read_snapshot(cut).ok()) << n;
  }
}

TEST(SnapshotReading, WidgetWithoutOptionalsHasEmptyListsAndNoKey) {
  auto r = read_snapshot(with_document(document(kWidget)));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const Widget& w = r->document->widgets.at(0);
  // These are absent, not empty: a missing "mouse_buttons" gives no list at all, while missing
  // glyphs and tools give empty lists.
  EXPECT_FALSE(w.type || w.icon || w.key || w.mouse_buttons);
  EXPECT_TRUE(w.glyphs.empty());
  EXPECT_TRUE(w.tools.empty());
}

// Runs fn on a thread with a small stack, so that reading that recursed on the input's
// nesting would overflow it.
void on_small_stack(const std::function<void()>& fn) {
  // Uses pthreads directly because std::thread offers no way to choose the stack size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB shared among 100,000 levels leaves about 5 bytes a level, less than any call frame, so
  // reading that recursed could not get through.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  // A lambda without captures converts to the plain function pointer that pthread_create expects;
  // the function to run arrives through the void pointer.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  // The argument has to be a pointer to non-const, hence the cast; `run` turns it back into a
  // pointer to const and does not change the function.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  // The function and the variables it refers to belong to the caller, so the thread must have
  // ended before this returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(SnapshotReading, DeepInputNeverReachesTheStack) {
  const std::string deep_arrays = nested_arrays(100'000);
  const std::string deep_objects = nested_objects(100'000);
  // All four start as false and are checked only after the thread has ended, so a thread that
  // could not start fails the test as well.
  bool skipped_arrays = false;
  bool skipped_objects = false;
  bool refused_catalog = false;
  bool refused_unclosed = false;
  on_small_stack([&] {
    skipped_arrays = read_snapshot(snapshot(R"(,"future":)" + deep_arrays)).ok();
    skipped_objects = read_snapshot(snapshot(R"(,"future":)" + deep_objects)).ok();
    // Here the arrays belong to a value that is kept, so the depth limit refuses them; the same
    // text under an unknown key is skipped and accepted.
    refused_catalog = !read_snapshot(snapshot(R"(,"editor_catalog":)" + deep_arrays)).ok();
    // 100,000 opening brackets that are not closed: the skipping walk has to notice that the
    // nesting does not balance, again without using stack for each level.
    refused_unclosed = !read_snapshot(snapshot(R"(,"future":)" + std::string(100'000, '['))).ok();
  });
  EXPECT_TRUE(skipped_arrays);
  EXPECT_TRUE(skipped_objects);
  EXPECT_TRUE(refused_catalog);
  EXPECT_TRUE(refused_unclosed);
}

class InteractionReading : public ::testing::TestWithParam<Case> {};

// Shares the outcome check with the snapshot tables; the text is passed as it is, since an
// interaction stands on its own.
TEST_P(InteractionReading, AcceptsOrRefuses) {
  const Case& c = GetParam();
  auto r = read_interaction(c.text);
  expect_outcome(r, c);
}

// The two forms differ in strictness. The object skips keys it does not know and may leave out
// optional ones. The array has no keys to tell its values apart, so it must hold exactly six, with
// null standing for an optional one; five or seven are an "invalid length". "array_wrong_order"
// swaps the first and fifth values and fails on their types.
INSTANTIATE_TEST_SUITE_P(
    Interaction, InteractionReading,
    ::testing::Values(
        Case{"object", R"({"revision":5,"selected":"w1","valid":true,"from_mac":false})", true},
        Case{"object_with_ghost",
             R"({"revision":5,"ghost":{"col":1,"row":1,"cols":2,"rows":2},"hovered":null,)"
             R"("valid":false,"from_mac":true,"later":[1]})",
             true},
        Case{"object_without_valid", R"({"revision":5,"from_mac":false})", false,
             "missing field `valid`"},
        Case{"object_field_twice", R"({"revision":5,"revision":6,"valid":true,"from_mac":false})",
             false, "duplicate field `revision`"},
        Case{"array_of_six", R"([7,"w1",null,{"col":0,"row":0,"cols":1,"rows":1},true,false])",
             true},
        Case{"array_of_five", R"([7,null,null,null,true])", false, "invalid length"},
        Case{"array_of_seven", R"([7,null,null,null,true,false,1])", false, "invalid length"},
        Case{"array_wrong_order", R"([true,null,null,null,7,false])", false},
        Case{"revision_negative", R"({"revision":-5,"valid":true,"from_mac":false})", false},
        Case{"empty", "", false},
        Case{"trailing_byte", R"({"revision":5,"valid":true,"from_mac":false}])", false},
        Case{"trailing_white_space", "{\"revision\":5,\"valid\":true,\"from_mac\":false} \r\n",
             true}));

TEST(InteractionReading, ReadsTheArrayFormInFieldOrder) {
  auto r = read_interaction(R"([7,"w1",null,{"col":0,"row":1,"cols":2,"rows":3},true,false])");
  ASSERT_TRUE(r.ok()) << r.error().text;
  // The order is revision, selected, hovered, ghost, valid, from_mac. The null in third place
  // comes back as no value, and the rectangle takes the fourth.
  EXPECT_EQ(*r, (Interaction{7, "w1", std::nullopt, GridRect{0, 1, 2, 3}, true, false}));
}

TEST(KeyActionReading, ReadsEachVariantWithKindAnywhere) {
  // "target" comes before "kind" here, so the reader has to hold on to a field's value until it
  // knows which variant it belongs to.
  EXPECT_EQ(read_key_action(R"({"target":"p","kind":"preset"})").value(),
            KeyAction{KeyAction::Preset{"p"}});
  EXPECT_EQ(read_key_action(R"({"kind":"macro","target":"m.1"})").value(),
            KeyAction{KeyAction::Macro{"m.1"}});
  // A description has no target, so the number 9 under that key is skipped and its wrong type does
  // not matter. The title and text also come in the opposite order to the one in the record.
  EXPECT_EQ(read_key_action(R"({"text":"t","kind":"description","title":"T","target":9})").value(),
            (KeyAction{KeyAction::Description{"T", "t"}}));
  // The kind is taken from which variant is held, not from its contents: a macro with an empty
  // target is still "macro".
  EXPECT_EQ(key_action_kind(KeyAction{KeyAction::Macro{}}), "macro");
}

// Keys that are not read are skipped with their values, whatever those hold; only a key that
// is read may not come twice.
TEST(KeyActionReading, RepeatedKeysCountOnlyWhereTheyAreRead) {
  // The same key can be read or skipped depending on the kind: "target" is skipped for a
  // description, and "title" for a preset, where it may come twice and be a number.
  for (const char* text : {
           R"({"kind":"preset","target":"p","extra":{"a":1,"a":2}})",
           R"({"kind":"preset","target":"p","extra":[{"a":1,"a":2}],"extra":3})",
           R"({"kind":"description","title":"T","text":"t","target":{"a":1,"a":2}})",
           R"({"kind":"preset","target":"p","title":1,"title":2})",
       }) {
    auto result = read_key_action(text);
    // googletest evaluates the streamed message only when the check fails, so error() is not
    // called on a result that was read.
    EXPECT_TRUE(result.ok()) << text << " -> " << result.error().text;
  }
}

TEST(KeyActionReading, NamesWhatWentWrong) {
  struct Refusal {
    const char* text;
    const char* error;
  };
  // Covers the variant name, each missing part, repeated keys that are read, a null where a text
  // is required and a value that is not an object. The repeated "kind" is refused even though both
  // values agree.
  const Refusal refusals[] = {
      {R"({"kind":"Preset","target":"p"})",
       "unknown variant `Preset`, expected one of `preset`, `macro`, `description`"},
      {R"({"kind":"macro"})", "missing field `target`"},
      {R"({"kind":"description","title":"T"})", "missing field `text`"},
      {R"({"target":"p"})", "missing field `kind`"},
      {R"({"kind":"preset","target":"p","target":"q"})", "duplicate field `target`"},
      {R"({"kind":"description","text":"t","title":"T","text":"u"})", "duplicate field `text`"},
      {R"({"kind":"macro","target":"m","kind":"macro"})", "duplicate field `kind`"},
      {R"({"kind":"preset","target":null})", "expected a string"},
      {R"(["preset","p"])", "expected an object"},
  };
  for (const Refusal& r : refusals) {
    auto result = read_key_action(r.text);
    // Fatal, so that error() is asked only of a result that was refused.
    ASSERT_FALSE(result.ok()) << r.text;
    // Searches within the text, because the message also carries the byte position in front.
    EXPECT_NE(result.error().text.find(r.error), std::string::npos)
        << r.text << " -> " << result.error().text;
  }
}

}  // namespace
}  // namespace ov::preset_mirror
