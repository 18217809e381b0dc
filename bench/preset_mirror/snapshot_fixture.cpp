/*
 * Builds JSON snapshot texts of a chosen size in two ways. One writes a fixed mix of records
 * filled with pseudo-random base64, then makes up the missing bytes in a single preview string.
 * The other looks up a named shape in a table and repeats its one small record inside a fixed
 * frame while another still fits. Both join raw text pieces without a JSON writer, so a bracket
 * opened in one piece has to be closed by a later one. No state outlives a call, so one build
 * gives the same text for the same arguments.
 */
#include "snapshot_fixture.h"

#include <array>
#include <cstdint>
#include <string>

namespace ov::bench {
namespace {

// The state runs on from call to call, so the pictures within one snapshot differ, while the fixed
// seed brings the same ones back in the next snapshot.
class Filler {
 public:
  // Base64 text of `n` characters, different on every call.
  std::string base64(std::size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (char& c : s) {
      // A linear congruential step; the unsigned product wraps modulo 2^64, which is intended and
      // well defined.
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      // The shift leaves the top six bits, 0 to 63, one for each letter of the alphabet. The low
      // bits would serve badly: the lowest one merely alternates between 0 and 1.
      c = kAlphabet[(state_ >> 58) & 63];
    }
    return s;
  }
  // The length counts the base64 part alone; the prefix adds 22 characters.
  std::string png(std::size_t n) { return "data:image/png;base64," + base64(n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace

// The fixed records set a floor: their pictures alone hold 380,000 + 208,000 + 6,400 + 1,400 +
// 60,000 = 655,800 base64 characters. A smaller request is not cut down but gives the whole text
// with an empty preview.
std::string make_snapshot_fixture(std::size_t bytes) {
  Filler f;
  std::string s = R"({"library":[)";
  for (int i = 0; i < 40; ++i) {
    if (i)
      s += ',';
    s += R"({"id":"preset-)" + std::to_string(i) + R"(","name":"Preset )" + std::to_string(i) +
         R"(","icon":")" + f.png(1500) + R"(","picture":")" + f.png(8000) + R"("})";
  }
  s += R"(],"macros":[)";
  for (int i = 0; i < 20; ++i) {
    if (i)
      s += ',';
    s += R"({"id":"macro.)" + std::to_string(i) + R"(","name":"Macro \u00e9 )" + std::to_string(i) +
         R"("})";
  }
  s += R"(],"document":{"id":"preset-3","revision":1234,"columns":12,"rows":8,"widgets":[)";
  for (int i = 0; i < 80; ++i) {
    if (i)
      s += ',';
    const std::string n = std::to_string(i);
    // Widgets fill the 12 columns row by row: number 79 lands at column 7, row 6, which keeps them
    // all above the blocked row 7. Every fifth one, from 0 to 75, also carries a macro action,
    // whose target is in the macros list above.
    s += R"({"id":"w)" + n + R"(","label":"Key )" + n + R"(","col":)" + std::to_string(i % 12) +
         R"(,"row":)" + std::to_string(i / 12) + R"(,"cols":1,"rows":1,"type":"KEY",)" +
         R"("caption":"K)" + n + R"(","icon":")" + f.png(2000) + R"(","glyphs":[{"icon":")" +
         f.png(600) + R"("},{"text":"\u2318)" + n +
         R"("}],"fill_rgb":3355443,"ink_rgb":16777215,)" +
         R"("mouse_buttons":null,"can_delete":true,"can_duplicate":true,"can_rotate":false,)" +
         R"("key":{"label":"K)" + n + R"(","shortcut":"Cmd+)" + n +
         R"(","usages":[227,4,5],"consumer_usage":null,)" +
         (i % 5 == 0 ? R"("action":{"kind":"macro","target":"macro.1"},)" : "") +
         R"("keyboard":true,"icon":"icon-)" + n + R"(","fill":"fill-2","show_label":true},)" +
         R"("min_cols":1,"min_rows":1,"tools":[],"future_field":{"nested":[1,2,{"x":[true]}]}})";
  }
  s +=
      R"(],"canvas_background":1118481,"canvas_dark":false,"canvas_artwork_version":3,)"
      R"("preset_settings":{"name":"Preset 3","description":"Desk","glyph":"D","volume":{"up":"next"}},)"
      R"("can_undo":true,"can_redo":false,"can_reset":true,)"
      R"("blocked":[{"col":0,"row":7,"cols":12,"rows":1}],)"
      R"("feedback":{"select":"#3478F6","line":2,"opacity":0.35,"radius":6},"dirty":false,)";
  // canvas_preview, sized below so that the whole text has exactly `bytes` bytes.
  const std::string preview_head = R"("canvas_preview":"data:image/webp;base64,)";
  // Starts by closing the preview string and the document. It is built apart from the main text
  // because its length must be known before the preview can be sized.
  std::string tail = R"("},"browse_supported":true,"result":"applied","response":77,)"
                     R"("active_id":"preset-3","editing_id":"preset-3","palette":[)";
  for (int i = 0; i < 8; ++i) {
    if (i)
      tail += ',';
    tail += R"({"type":"KEY","label":"Key","icon":")" + f.png(800) + R"(","cols":1,"rows":1})";
  }
  tail += R"(],"action_palette":[{"type":"KEY","label":"Go","icon":"","action":"preset"}],)"
          R"("fills":["fill-1","fill-2"],"action_icons":{"undo":")" +
          f.png(700) + R"(","redo":")" + f.png(700) + R"("},"editor_catalog":{"icons":[)";
  for (int i = 0; i < 120; ++i) {
    if (i)
      tail += ',';
    tail +=
        R"({"id":"icon-)" + std::to_string(i) + R"(","name":"Icon","png":")" + f.png(500) + R"("})";
  }
  tail += R"(],"fills":[{"id":"fill-2","rgb":3355443}],"limits":{"title":80,"text":600}}})";
  s += preview_head;
  // The preview's opening is already in the count, so the filler is exactly the difference. The
  // comparison below also keeps the unsigned subtraction from wrapping.
  const std::size_t used = s.size() + tail.size();
  if (bytes > used)
    s += f.base64(bytes - used);
  s += tail;
  return s;
}

namespace {

// Where a dense shape's list stands.
enum class Place {
  top,         // in the snapshot itself
  widgets,     // the document's list of widgets
  one_widget,  // in the document's one widget
};

// A dense shape: where its list stands, the text that opens it there, one element, and the
// text after.
struct DenseShape {
  std::string_view name;
  Place place;
  std::string_view head;
  std::string_view item;
  std::string_view end;
};

// The first entry doubles as the fallback for unknown names. Escapes in raw strings reach the JSON
// as a backslash and a letter; the two-byte character needs an ordinary literal, where \xC3\xA9
// becomes real bytes.
constexpr std::array<DenseShape, 16> kDenseShapes = {{
    {"glyphs", Place::one_widget, R"("glyphs":[)", "{}", "]}]}}"},
    {"fills", Place::top, R"("fills":[)", R"("")", "]}"},
    {"widgets", Place::widgets, "", R"({"id":"","label":"","col":0,"row":0,"cols":0,"rows":0})",
     "]}}"},
    {"catalog", Place::top, R"("editor_catalog":[)", "{}", "]}"},
    {"keys", Place::widgets, "",
     R"({"id":"","label":"","col":0,"row":0,"cols":0,"rows":0,"key":{"label":"",)"
     R"("shortcut":"","keyboard":false,"icon":"","fill":"","show_label":false}})",
     "]}}"},
    {"glyph_texts", Place::one_widget, R"("glyphs":[)", R"({"text":""})", "]}]}}"},
    {"long_texts", Place::one_widget, R"("mouse_buttons":[)", R"("0123456789abcdef")", "]}]}}"},
    {"glyph_pairs", Place::one_widget, R"("glyphs":[)", R"({"icon":"","text":""})", "]}]}}"},
    {"escaped_glyphs", Place::one_widget, R"("glyphs":[)", R"({"text":"\n"})", "]}]}}"},
    {"multibyte_glyphs", Place::one_widget, R"("glyphs":[)", "{\"text\":\"\xC3\xA9\"}", "]}]}}"},
    {"escaped_texts", Place::one_widget, R"("mouse_buttons":[)", R"("\n")", "]}]}}"},
    {"escaped_fills", Place::top, R"("fills":[)", R"("\n")", "]}"},
    {"escaped_widgets", Place::widgets, "",
     R"({"id":"\n","label":"","col":0,"row":0,"cols":0,"rows":0})", "]}}"},
    {"library", Place::top, "", R"({"id":"","name":""})", "]}"},
    {"escaped_library", Place::top, "", R"({"id":"\n","name":""})", "]}"},
    {"palette", Place::top, R"("palette":[)", R"({"type":"","label":"","icon":""})", "]}"},
}};

// The text before a shape's head.
std::string opening(const DenseShape& shape) {
  // Leaves the snapshot, the document and the widget list open; a shape inside one widget opens
  // that widget as well.
  const std::string document =
      R"({"library":[],"document":{"id":"P","revision":1,"columns":9,"rows":9,"widgets":[)";
  switch (shape.place) {
    case Place::top:
      // A shape without a head is the library itself.
      return shape.head.empty() ? R"({"library":[)" : R"({"library":[],)";
    case Place::widgets:
      return document;
    case Place::one_widget:
      return document + R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,)";
  }
  return {};
}

// Computed at compile time from the table, so the names keep its order and the span handed out
// stays valid for the whole run.
constexpr std::array<std::string_view, kDenseShapes.size()> kDenseShapeNames = [] {
  std::array<std::string_view, kDenseShapes.size()> names{};
  for (std::size_t i = 0; i < kDenseShapes.size(); ++i)
    names[i] = kDenseShapes[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> dense_snapshot_shapes() {
  return kDenseShapeNames;
}

std::string make_dense_snapshot(std::string_view shape, std::size_t bytes) {
  const DenseShape* found = &kDenseShapes[0];
  for (const DenseShape& s : kDenseShapes) {
    if (s.name == shape)
      found = &s;
  }
  std::string s = opening(*found) + std::string(found->head);
  s.reserve(bytes);
  bool first = true;
  // Reserves room for the record, a comma and the end. With "fills" and 30 bytes, the frame takes
  // 23; 23+2+1+2=28 fits, then 25+5=30 fits, then 28+5=33 does not, so two records give 30 bytes.
  // The first record has no comma, yet one is counted for it.
  while (s.size() + found->item.size() + 1 + found->end.size() <= bytes) {
    if (!first)
      s += ',';
    first = false;
    s += found->item;
  }
  // Added even when no record fitted, which leaves a valid empty list; the size limit therefore
  // holds only if it covers the bare frame, 25 bytes for "fills".
  s += found->end;
  return s;
}

}  // namespace ov::bench
