// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Lower-case, two digits a byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// Accepts upper- and lower-case digits; none for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace ov
