// HMAC-SHA256, as the pairing proofs use it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ov {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);

}  // namespace ov
