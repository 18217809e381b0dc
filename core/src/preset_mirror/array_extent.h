// The extent of the rest of a JSON array, found without reading it: how many elements are left
// and how many bytes they span, so that a long list can be sized exactly before it is read.
//
// The walk only pairs quotes and counts brackets and commas; it checks nothing. On malformed
// input the figures are only a guess, and the read that follows fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace ov::preset_mirror {

struct ArrayExtent {
  std::size_t elements = 0;
  std::size_t bytes = 0;
  friend bool operator==(const ArrayExtent&, const ArrayExtent&) = default;
};

// How the walk takes the bytes. All give the same figures; `fastest` is the widest blocks
// this processor runs.
enum class ExtentWalk { bytes, blocks16, blocks32, fastest };

// Whether this processor runs the walk in blocks of 32 bytes (AVX2).
bool extent_walk_has_blocks32();

// The rest of the array whose next element starts at `from` (white space skipped): the
// elements from there on, and the bytes up to and with its closing bracket, or to the end of
// the text when it does not close. A walk this processor lacks falls back to a narrower one.
ArrayExtent measure_array_rest(std::string_view text, std::size_t from,
                               ExtentWalk walk = ExtentWalk::fastest);

}  // namespace ov::preset_mirror
