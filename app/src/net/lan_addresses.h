// The computer's LAN addresses that a phone could use to reach it, best first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/network_source.h"

namespace ov {

struct LanAddress {
  std::string name;           // the interface name
  std::uint32_t address = 0;  // IPv4, octets as one big-endian number
  [[nodiscard]] std::string text() const { return ipv4_text(address); }
  friend bool operator==(const LanAddress&, const LanAddress&) = default;
};

// VPNs, tunnels, virtual machines, containers, bridges and the like, judged by the name alone:
// true when the lower-cased name contains any of the known words.
[[nodiscard]] bool is_virtual_interface(const LanAddress& entry);

// The IPv4 entries without loopback, link-local, shared-address (100.64/10) and 0.0.0.0 ones,
// ordered by (virtual, not primary, not private, address) with a stable sort, and without
// repeated addresses (the first kept). Empty when the interface list cannot be read.
[[nodiscard]] std::vector<LanAddress> list_lan_addresses(NetworkSource& source);
// The same for this machine's interfaces.
[[nodiscard]] std::vector<LanAddress> list_lan_addresses();

}  // namespace ov
