/*
 * Decodes UTF-8 by one strict step, decode_one, which both public functions repeat along the text:
 * is_valid_utf8 stops at the first invalid sequence, while decode_utf8 stores U+FFFD and goes on
 * one byte later.
 */
#include "common/utf8.h"

namespace ov {

namespace {

// Reads one scalar value at text[i]; none for an invalid sequence (then one byte is skipped).
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};

Decoded decode_one(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t c = 0;
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t min = 0;
  if (b0 < 0x80)
    return {b0, 1, true};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  }
  // len is still 0 for a stray continuation byte or a first byte from 0xF8 up; a sequence cut off
  // by the end fails too.
  bool ok = len != 0 && i + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ok = false;
    } else {
      c = (c << 6) | (b & 0x3F);
    }
  }
  if (ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
    return {c, len, true};
  return {0xFFFD, 1, false};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    if (!d.valid)
      return false;
    i += d.length;
  }
  return true;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    out.push_back(d.value);
    i += d.length;
  }
  return out;
}

}  // namespace ov
