// The QR picture of a pairing link as SVG text: one 8 x 8 square a dark module, no quiet zone.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace ov {

// The document's opening up to the opening quote of the path's d attribute.
std::string qr_svg_header(unsigned width, unsigned height);

// The whole picture of `text`; fails only when the encoder refuses the text (too long).
[[nodiscard]] Result<std::string> qr_svg(std::string_view text);

}  // namespace ov
