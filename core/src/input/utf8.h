// Reading UTF-8 text one Unicode scalar value at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"  // append_utf8

namespace ov::input {

// The scalar values of the text; every invalid sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace ov::input
