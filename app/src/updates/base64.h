// Standard Base64 (RFC 4648 section 4, with padding), as the signature tool writes its keys and
// signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::updates {

// Strict: no white space, padding exactly where it belongs, unused bits zero.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace ov::updates
