/*
 * Reads the machine's IPv4 facts through the socket API and turns them into host-order numbers.
 * The interface list comes from getifaddrs; the primary address comes from connecting a probe
 * socket and asking which local address it got. `ProbeSocket` owns the descriptor, so each early
 * return closes it.
 */
#include "net/network_source.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

// Closes the descriptor held so far before taking the other one. The source is left with -1, so
// its destructor does not close the same descriptor again.
ProbeSocket& ProbeSocket::operator=(ProbeSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProbeSocket::~ProbeSocket() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<ProbeSocket> bind_probe_socket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return fail(std::strerror(errno));
  // Wrapped before the bind, so that a failed bind still closes the descriptor.
  ProbeSocket socket(fd);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return fail(std::strerror(errno));
  return socket;
}

std::optional<std::uint32_t> primary_ipv4_address() {
  auto socket = bind_probe_socket();
  if (!socket)
    return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(53);
  peer.sin_addr.s_addr = htonl(0x08080808);
  int rc = 0;
  do {
    rc = ::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET)
    return std::nullopt;
  const std::uint32_t address = ntohl(local.sin_addr.s_addr);
  if (address == 0)
    return std::nullopt;
  return address;
}

// Entries without an address or of another family are skipped, so an interface with several IPv4
// addresses appears once for each.
std::optional<std::vector<InterfaceAddress>> SystemNetworkSource::ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
      continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    InterfaceAddress listed{entry->ifa_name, ntohl(in->sin_addr.s_addr)};
    listed.up = (entry->ifa_flags & IFF_UP) != 0;
    listed.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // The flag has to be tested first: on Linux this field shares its storage with the peer
    // address of point-to-point links, which would otherwise pass for a broadcast address.
    if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr &&
        entry->ifa_broadaddr->sa_family == AF_INET)
      listed.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr);
    out.push_back(std::move(listed));
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<std::uint32_t> SystemNetworkSource::primary_ipv4() {
  return primary_ipv4_address();
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  in_addr parsed{};
  // inet_pton needs a terminating zero, which a string view does not promise.
  const std::string copy(text);
  if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1)
    return std::nullopt;
  return ntohl(parsed.s_addr);
}

}  // namespace ov
