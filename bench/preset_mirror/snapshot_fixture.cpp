#include "snapshot_fixture.h"

#include <array>
#include <cstdint>
#include <string>

namespace ov::bench {
namespace {

class Filler {
 public:
  // Base64 text of `n` characters, different on every call.
  std::string base64(std::size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (char& c : s) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      c = kAlphabet[(state_ >> 58) & 63];
    }
    return s;
  }
  std::string png(std::size_t n) { return "data:image/png;base64," + base64(n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace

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
  const std::size_t used = s.size() + tail.size();
  if (bytes > used)
    s += f.base64(bytes - used);
  s += tail;
  return s;
}

std::span<const std::string_view> dense_snapshot_shapes() {
  static constexpr std::array<std::string_view, 7> kShapes = {
      "glyphs", "fills", "widgets", "catalog", "keys", "glyph_texts", "long_texts"};
  return kShapes;
}

std::string make_dense_snapshot(std::string_view shape, std::size_t bytes) {
  const std::string document = R"({"library":[],"document":{"id":"P","revision":1,"columns":9,)"
                               R"("rows":9,"widgets":[)";
  std::string head;
  std::string item;
  std::string end;
  if (shape == "glyphs") {
    head = document + R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,"glyphs":[)";
    item = "{}";
    end = "]}]}}";
  } else if (shape == "fills") {
    head = R"({"library":[],"fills":[)";
    item = R"("")";
    end = "]}";
  } else if (shape == "widgets") {
    head = document;
    item = R"({"id":"","label":"","col":0,"row":0,"cols":0,"rows":0})";
    end = "]}}";
  } else if (shape == "glyph_texts") {
    head = document + R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,"glyphs":[)";
    item = R"({"text":""})";
    end = "]}]}}";
  } else if (shape == "long_texts") {
    head = document + R"({"id":"w","label":"","col":0,"row":0,"cols":1,"rows":1,)"
                      R"("mouse_buttons":[)";
    item = R"("0123456789abcdef")";
    end = "]}]}}";
  } else if (shape == "catalog") {
    head = R"({"library":[],"editor_catalog":[)";
    item = "{}";
    end = "]}";
  } else {
    head = document;
    item = R"({"id":"","label":"","col":0,"row":0,"cols":0,"rows":0,"key":{"label":"",)"
           R"("shortcut":"","keyboard":false,"icon":"","fill":"","show_label":false}})";
    end = "]}}";
  }
  std::string s = head;
  s.reserve(bytes);
  bool first = true;
  while (s.size() + item.size() + 1 + end.size() <= bytes) {
    if (!first)
      s += ',';
    first = false;
    s += item;
  }
  s += end;
  return s;
}

}  // namespace ov::bench
