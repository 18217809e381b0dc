// Where the network facts come from: the system's interface addresses and the address it would
// use to reach the Internet. Tests hand in their own lists, so nothing is ever sent to an
// address of a real interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov {

// IPv4 addresses are held as the four octets read as one big-endian number (192.168.1.20 is
// 0xC0A80114).
struct InterfaceAddress {
  std::string name;  // the interface name as the system lists it
  std::uint32_t address = 0;
  bool up = true;
  bool loopback = false;
  std::optional<std::uint32_t> broadcast;  // the interface's broadcast address, when it has one
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

class NetworkSource {
 public:
  virtual ~NetworkSource() = default;
  // The IPv4 entries of the system's interface list, in its order; none when it cannot be read.
  virtual std::optional<std::vector<InterfaceAddress>> ipv4_addresses() = 0;
  // The local address the system would use to reach the Internet; none when unknown.
  virtual std::optional<std::uint32_t> primary_ipv4() = 0;
};

// A UDP socket of this process; closed when it goes.
class ProbeSocket {
 public:
  explicit ProbeSocket(int fd) : fd_(fd) {}
  ProbeSocket(ProbeSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProbeSocket& operator=(ProbeSocket&& other) noexcept;
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  ~ProbeSocket();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// An IPv4 datagram socket bound to 0.0.0.0 port 0, or the system's error text. The
// local-network probe sends its datagrams through one (sending to a broadcast address needs
// SO_BROADCAST on it first, which the sender sets).
[[nodiscard]] Result<ProbeSocket> bind_probe_socket();

// The local address a UDP "connection" to 8.8.8.8:53 would use. A UDP connect only sets the
// peer: no packet leaves the machine.
[[nodiscard]] std::optional<std::uint32_t> primary_ipv4_address();

// getifaddrs and `primary_ipv4_address`.
class SystemNetworkSource final : public NetworkSource {
 public:
  std::optional<std::vector<InterfaceAddress>> ipv4_addresses() override;
  std::optional<std::uint32_t> primary_ipv4() override;
};

// Fixed answers, for tests.
class FixedNetworkSource final : public NetworkSource {
 public:
  std::optional<std::vector<InterfaceAddress>> ipv4_addresses() override { return addresses; }
  std::optional<std::uint32_t> primary_ipv4() override { return primary; }

  std::optional<std::vector<InterfaceAddress>> addresses = std::vector<InterfaceAddress>{};
  std::optional<std::uint32_t> primary;
};

// "a.b.c.d"; none for text that is not four decimal octets.
[[nodiscard]] std::string ipv4_text(std::uint32_t address);
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace ov
