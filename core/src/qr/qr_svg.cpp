/*
 * Encodes text as a QR symbol with libqrencode and draws it as a single SVG path. qr_svg_header
 * leaves the path's d attribute open, so qr_svg can append a subpath for each dark module before
 * closing the attribute and the tags.
 */
#include "qr/qr_svg.h"

#include <memory>

#include <qrencode.h>

namespace ov {

std::string qr_svg_header(unsigned width, unsigned height) {
  std::string w = std::to_string(width);
  std::string h = std::to_string(height);
  return "<?xml version=\"1.0\" standalone=\"yes\"?>"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
         w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
         "\" shape-rendering=\"crispEdges\">"
         "<rect x=\"0\" y=\"0\" width=\"" +
         w + "\" height=\"" + h + "\" fill=\"#ffffff\"/><path fill=\"#121212\" d=\"";
}

Result<std::string> qr_svg(std::string_view text) {
  std::string input(text);
  // Version 0 lets the library pick the smallest symbol that fits at this error correction level.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code)
    return fail("qr encoding failed");

  const unsigned n = static_cast<unsigned>(code->width);
  std::string svg = qr_svg_header(8 * n, 8 * n);
  for (unsigned row = 0; row < n; ++row) {
    for (unsigned column = 0; column < n; ++column) {
      // Only the lowest bit of a module byte is its colour; the others describe its role in the
      // symbol.
      if ((code->data[row * n + column] & 1) == 0)
        continue;
      std::string x = std::to_string(8 * column);
      std::string y = std::to_string(8 * row);
      // Right and down are relative, the way back absolute: column 1 of row 0 gives "M8
      // 0h8v8H8V0".
      svg += "M" + x + " " + y + "h8v8H" + x + "V" + y;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace ov
