// Values every outgoing request of the program shares.
#pragma once

#include <string_view>

namespace ov::http {

inline constexpr std::string_view kUserAgent = "orvanel-desktop/1.1.0";

// Text of the result when the request thread ended by an exception instead of a result.
inline constexpr std::string_view kThreadStopped = "the request thread stopped";

}  // namespace ov::http
