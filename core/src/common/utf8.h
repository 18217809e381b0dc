// Reading and writing UTF-8 one Unicode scalar value at a time, and reading UTF-16 text as
// scalar values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The scalar values of the text; every invalid sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
// Text that is UTF-8 throughout: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `c` must be a scalar value (at most U+10FFFF, not a surrogate).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The scalar values of UTF-16 text; a lone surrogate becomes U+FFFD.
inline std::u32string decode_utf16(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out += c;
  }
  return out;
}

}  // namespace ov
