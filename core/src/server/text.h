// Character-level helpers for texts that come from phones or the user (names, hello fields).
// "Character" means a Unicode code point of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ov {

// U+0000 to U+001F and U+007F to U+009F.
[[nodiscard]] constexpr bool is_control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Byte length of the character that starts at `text[i]` (1 for a stray byte).
[[nodiscard]] std::size_t utf8_char_length(std::string_view text, std::size_t i);

// The code point of the character at `text[i]`, given its length.
[[nodiscard]] char32_t utf8_decode(std::string_view text, std::size_t i, std::size_t length);

// Drops control characters and keeps the first `max_chars` of the rest.
[[nodiscard]] std::string without_controls(std::string_view text, std::size_t max_chars);

// Trims the Unicode White_Space characters from both ends.
[[nodiscard]] std::string trim_white_space(std::string_view text);

// Drops the last character; nothing happens to an empty text.
void drop_last_character(std::string& text);

// The first `max_chars` characters.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t max_chars);

}  // namespace ov
