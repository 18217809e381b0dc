// A made-up but typical snapshot of the given size: a library with pictures, a document of keys
// with icons and glyphs, palettes and an editor catalog. Pictures (data addresses) carry most
// of the bytes, as they do in what phones send.
#pragma once

#include <cstddef>
#include <string>

namespace ov::bench {

std::string make_snapshot_fixture(std::size_t bytes);

}  // namespace ov::bench
