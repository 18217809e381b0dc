// Reading UTF-8 text one Unicode scalar value at a time (the input module's names for the
// common helpers).
#pragma once

#include "common/utf8.h"

namespace ov::input {

using ov::decode_utf8;
using ov::is_valid_utf8;

}  // namespace ov::input
