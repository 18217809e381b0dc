// Reading UTF-8 text one Unicode scalar value at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ov::input {

// The scalar values of the text; every invalid sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t scalar);
bool is_valid_utf8(std::string_view text);

}  // namespace ov::input
