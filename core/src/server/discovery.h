// Discovery on the UDP port: phones on the local network send a fixed 128-byte request and
// get a compact JSON answer that always fits in one small datagram.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov {

inline constexpr std::string_view discovery_magic = "OVDISCOVER3";
inline constexpr std::size_t discovery_request_size = 128;
inline constexpr std::size_t max_discovery_answer = 127;

[[nodiscard]] bool is_discovery_request(std::span<const std::uint8_t> datagram);

struct DiscoveryFacts {
  std::string host_id;
  std::string platform;
  std::uint16_t tcp_port = 0;
  bool pairing_open = false;
  std::string name;  // the advertised computer name; sent only while pairing is open
};

// The answer text: keys in byte order; the name shortened one character at a time (and left
// out as a last resort) until the text is shorter than 128 bytes.
[[nodiscard]] std::string discovery_answer(const DiscoveryFacts& facts);

}  // namespace ov
