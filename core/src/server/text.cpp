/*
 * Walks UTF-8 text one code point at a time so that texts are cut, filtered and trimmed only
 * between characters. The loops get a length from utf8_char_length, decode that many bytes where
 * the value matters, and advance by the same length. Malformed bytes count as one-byte characters,
 * so each step moves forward and stays within the text.
 */
#include "server/text.h"

namespace ov {

// `i` must be less than text.size(), as the lead byte is read unchecked.
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so 2 bytes. A continuation byte
  // such as 0xA9 matches no pattern and counts as 1.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
  if (i + length > text.size())
    return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
      return 1;
  }
  return length;
}

char32_t utf8_decode(std::string_view text, std::size_t i, std::size_t length) {
  auto byte = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]));
  };
  switch (length) {
    case 2:
      // For C3 A9 this is (0x03 << 6) | 0x29 = 0xE9.
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
    default:
      // A stray byte stands for its own value, so a lone 0x85 counts as a control character and as
      // white space.
      return byte(0);
  }
}

std::string without_controls(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    std::size_t length = utf8_char_length(text, i);
    if (!is_control_character(utf8_decode(text, i, length))) {
      out.append(text.substr(i, length));
      ++kept;
    }
    i += length;
  }
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space character
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_char_length(text, i);
    if (!is_white_space(utf8_decode(text, i, length))) {
      if (!seen)
        begin = i;
      seen = true;
      // Moves on with each non-space character, so inner spaces stay: " a b " gives begin 1, end 4
      // and "a b".
      end = i + length;
    }
    i += length;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

void drop_last_character(std::string& text) {
  if (text.empty())
    return;
  // Steps back over continuation bytes to the lead byte: for 61 C3 A9, cut goes from 2 to 1 and
  // "a" is left.
  std::size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
}

std::string first_characters(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t kept = 0; i < text.size() && kept < max_chars; ++kept) {
    i += utf8_char_length(text, i);
  }
  return std::string(text.substr(0, i));
}

}  // namespace ov
