// JSON frame payloads from the phone.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ov {

// Parses a payload as one JSON value of any kind (callers check that they got an object):
// RFC 8259, strings of valid UTF-8, at most 127 arrays or objects nested in one another, only
// space, tab, LF and CR after the value. Anything else fails with the code "protocol". A key
// repeated in an object is not an error: its last value counts.
Result<nlohmann::json> parse_json_message(std::span<const std::uint8_t> payload);

}  // namespace ov
