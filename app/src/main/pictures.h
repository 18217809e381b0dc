// The pictures stored in the program.
#pragma once

#include <cstdint>
#include <span>

namespace ov::app {

// "warning.png": 1042 bytes, 192 x 192, 8-bit RGBA: an amber disc with a dark exclamation mark.
std::span<const std::uint8_t> warning_png();

}  // namespace ov::app
