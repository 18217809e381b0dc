// Small UTF-8 helpers for the settings files the telemetry reads.
#pragma once

#include <string_view>

namespace ov {

[[nodiscard]] bool valid_utf8(std::string_view text);

// Drops Unicode White_Space at both ends. `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace ov
