// Random bytes from the system's secure source (OpenSSL's DRBG seeded by the kernel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ov {

// Fills `out`. A source that cannot deliver is a broken machine, not an input error, so it
// ends the process through the fault path instead of handing back weak bytes.
void random_bytes(std::span<std::uint8_t> out);

std::vector<std::uint8_t> random_vector(std::size_t n);

}  // namespace ov
