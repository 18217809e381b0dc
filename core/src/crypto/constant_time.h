// Comparison of secrets (tokens, proofs, commitments) whose time does not depend on where the
// first difference lies.
#pragma once

#include <cstdint>
#include <span>

namespace ov {

// False when the lengths differ (lengths are not secret here); otherwise compares every byte.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ov
