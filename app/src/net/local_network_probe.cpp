/*
 * Turns an interface list into datagrams: one function filters and deduplicates the broadcast
 * addresses, the other sends to each of them through a fresh socket. A socket or send that fails
 * costs only its own address, and the loop goes on. An unreadable list gives no addresses and so a
 * count of 0.
 */
#include "net/local_network_probe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ov {

std::vector<std::uint32_t> probe_broadcast_addresses(NetworkSource& source) {
  std::vector<std::uint32_t> out;
  const auto listed = source.ipv4_addresses();
  if (!listed)
    return out;
  for (const auto& entry : *listed) {
    if (!entry.up || entry.loopback || !entry.broadcast)
      continue;
    // Interfaces on the same subnet share a broadcast address, which must get one datagram, not
    // two.
    if (std::find(out.begin(), out.end(), *entry.broadcast) == out.end())
      out.push_back(*entry.broadcast);
  }
  return out;
}

std::size_t send_local_network_probe(NetworkSource& source, std::uint16_t port) {
  static constexpr char kProbe[4] = {'O', 'V', 'H', 'I'};
  std::size_t sent = 0;
  for (const std::uint32_t address : probe_broadcast_addresses(source)) {
    auto socket = bind_probe_socket();
    if (!socket)
      continue;
    // Without it the system refuses a datagram to a broadcast address.
    const int on = 1;
    ::setsockopt(socket->fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::sendto(socket->fd(), kProbe, sizeof kProbe, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(sizeof kProbe))
      ++sent;
  }
  return sent;
}

}  // namespace ov
