/*
 * Decodes UTF-8 one code point at a time. The decoder is strict, and the functions that check and
 * trim text step forward by the length it returns, stopping at the first sequence it refuses.
 */
#include "telemetry/text.h"

#include <cstdint>
#include <optional>

namespace ov {

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80)
    return Utf8Char{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  // The high bits of the lead byte give the length, and min is the smallest code point that needs
  // it. C0 80 decodes to 0, below 0x80, so it is refused as overlong after the loop.
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code = lead & 0x1f, min = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code = lead & 0x0f, min = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size())
    return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80)
      return std::nullopt;
    code = (code << 6) | (byte(pos + i) & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return std::nullopt;
  return Utf8Char{code, length};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_at(text, pos);
    if (!d)
      return false;
    pos += d->length;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_utf8_at(text, begin);
    if (!d || !is_unicode_white_space(d->code))
      break;
    begin += d->length;
  }
  // Scans forward, with kept_end staying just behind the last character that is not white space:
  // "a b " gives 3, which keeps the inner space.
  std::size_t end = begin;
  std::size_t kept_end = begin;
  while (end < text.size()) {
    const auto d = decode_utf8_at(text, end);
    if (!d)
      return text.substr(begin);
    end += d->length;
    if (!is_unicode_white_space(d->code))
      kept_end = end;
  }
  return text.substr(begin, kept_end - begin);
}

}  // namespace ov
