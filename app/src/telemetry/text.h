// Small UTF-8 helpers for the settings files the telemetry reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ov {

struct Utf8Char {
  char32_t code;
  std::size_t length;  // bytes
};

// The code point at byte `pos` (< text.size()); none for a malformed, overlong or surrogate
// sequence.
[[nodiscard]] std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos);

// Unicode White_Space.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

[[nodiscard]] bool valid_utf8(std::string_view text);

// Drops Unicode White_Space at both ends. `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace ov
