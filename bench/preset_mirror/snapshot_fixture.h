// A made-up but typical snapshot of the given size: a library with pictures, a document of keys
// with icons and glyphs, palettes and an editor catalog. Pictures (data addresses) carry most
// of the bytes, as they do in what phones send.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ov::bench {

std::string make_snapshot_fixture(std::size_t bytes);

// Valid snapshots of at most `bytes` bytes made of the smallest records a phone can send, the
// costliest to read for their size (an unknown shape gives the first):
//   "glyphs"   one widget whose "glyphs" list holds empty objects
//   "fills"    "fills" as a list of empty strings
//   "widgets"  widgets with only their required fields
//   "catalog"  an editor catalog that is a list of empty objects
//   "keys"     widgets with a "key" of only its required fields
//   "glyph_texts"  one widget whose "glyphs" list holds glyphs with an empty text
//   "long_texts"   one widget whose "mouse_buttons" list holds texts of 16 bytes, the
//                  shortest that take a heap allocation each
//   "glyph_pairs"  glyphs of an empty icon and an empty text
//   "escaped_glyphs", "multibyte_glyphs"  glyphs whose text is one escape or one character
//                  of two bytes, each to decode or check
//   "escaped_texts", "escaped_fills"  the lists of texts, each text one escape
//   "escaped_widgets"  widgets as above whose id is one escape
//   "library", "escaped_library"  presets with only their required fields, the id empty or
//                  one escape
//   "palette"  palette entries with only their required fields
// The document, where there is one, has the id "P".
std::span<const std::string_view> dense_snapshot_shapes();
std::string make_dense_snapshot(std::string_view shape, std::size_t bytes);

}  // namespace ov::bench
