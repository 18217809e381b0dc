/*
 * Supplies the Linux implementations the app reaches through a Services value: listing IPv4
 * addresses, opening a UDP probe socket, reading the environment and more. default_services fills
 * in the value, then lets add_desktop_services add to it. Both listings walk the interfaces
 * through each_ipv4 with filters of their own and come back empty if the system gives no list. The
 * probe socket instead reports failures to its caller as text.
 */
#include "main/services.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "events/system_event_poster.h"
#include "keychain/file_keychain.h"
#include "main/services_desktop.h"
#include "main/system_name.h"

namespace ov::app {
namespace {

// The cast is unchecked, so the address must be an AF_INET one.
std::string dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return text;
}

bool usable_lan_address(const sockaddr* address) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  const std::uint32_t a = ntohl(in->sin_addr.s_addr);
  const std::uint8_t first = a >> 24;
  const std::uint8_t second = (a >> 16) & 0xFF;
  if (a == 0 || first == 127)
    return false;
  if (first == 169 && second == 254)
    return false;
  if (first == 100 && (second & 0xC0) == 64)
    return false;
  return true;
}

// An interface with several IPv4 addresses is passed once for each. The entries are freed at the
// end, so fn must copy what it keeps.
template <class F>
void each_ipv4(F&& fn) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
      continue;
    fn(*it);
  }
  freeifaddrs(list);
}

// Owns the descriptor and closes it when destroyed.
class UdpProbeSocket final : public ProbeSocket {
 public:
  explicit UdpProbeSocket(int fd) : fd_(fd) {}
  ~UdpProbeSocket() override { ::close(fd_); }
  Status enable_broadcast() override {
    int on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      return fail(std::strerror(errno));
    return {};
  }
  Status send_to(std::string_view ipv4, std::uint16_t port,
                 std::span<const std::uint8_t> bytes) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_pton needs a terminated string, which a string_view doesn't promise, hence the copy.
    // Malformed text doesn't set errno, so this failure has its own message.
    if (inet_pton(AF_INET, std::string(ipv4).c_str(), &to.sin_addr) != 1)
      return fail("not an IPv4 address");
    if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      return fail(std::strerror(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::vector<LanAddress> list_lan_addresses_getifaddrs() {
  std::vector<LanAddress> out;
  each_ipv4([&](const ifaddrs& entry) {
    if (!(entry.ifa_flags & IFF_LOOPBACK) && usable_lan_address(entry.ifa_addr))
      out.push_back({entry.ifa_name, dotted(entry.ifa_addr)});
  });
  return out;
}

std::vector<InterfaceBroadcast> list_interface_broadcasts_getifaddrs() {
  std::vector<InterfaceBroadcast> out;
  each_ipv4([&](const ifaddrs& entry) {
    // The flag has to be tested first: on a point-to-point interface the same field holds the
    // peer's address.
    if ((entry.ifa_flags & IFF_BROADCAST) && entry.ifa_broadaddr != nullptr)
      out.push_back({entry.ifa_name, dotted(entry.ifa_addr), dotted(entry.ifa_broadaddr)});
  });
  return out;
}

Result<std::unique_ptr<ProbeSocket>> bind_udp_probe_socket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return fail(std::strerror(errno));
  // Left at zero, the address and port mean all interfaces and a port of the kernel's choice.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // The text is taken before close, which may change errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return fail(error);
  }
  return std::unique_ptr<ProbeSocket>(std::make_unique<UdpProbeSocket>(fd));
}

Services default_services() {
  Services services;
  services.list_lan_addresses = &list_lan_addresses_getifaddrs;
  services.list_interface_broadcasts = &list_interface_broadcasts_getifaddrs;
  services.bind_probe_socket = &bind_udp_probe_socket;
  services.read_airdrop_everyone = [] { return false; };
  services.event_poster = make_system_event_poster();
  services.input_sources = &system_input_sources();
  services.keychain = std::make_shared<keychain::FileKeychain>();
  services.processes = std::make_shared<LinuxProcessRunner>();
  services.system_facts = &system_facts();
  // A variable set to nothing gives an empty string, and only an unset one gives nullopt.
  services.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr)
      return std::nullopt;
    return std::string(value);
  };
  services.system_computer_name = &system_computer_name;
  add_desktop_services(services);
  return services;
}

}  // namespace ov::app
