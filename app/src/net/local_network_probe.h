// The local-network probe: four bytes "OVHI" sent once to the phone link's UDP port at the
// broadcast address of every up, non-loopback IPv4 interface, so that the system asks the user
// for local-network access. Each datagram goes through a socket of its own from
// `bind_probe_socket`.
#pragma once

#include <cstdint>
#include <vector>

#include "net/network_source.h"

namespace ov {

inline constexpr std::uint16_t kProbePort = 47821;

// The broadcast addresses the probe goes to, in the interface list's order, each once.
[[nodiscard]] std::vector<std::uint32_t> probe_broadcast_addresses(NetworkSource& source);

// Sends the probe; the number of datagrams that left. Failures of single sends are skipped.
std::size_t send_local_network_probe(NetworkSource& source, std::uint16_t port = kProbePort);

}  // namespace ov
