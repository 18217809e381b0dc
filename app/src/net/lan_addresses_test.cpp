#include "net/lan_addresses.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

std::uint32_t ip(const char* text) {
  return parse_ipv4(text).value();
}

std::vector<std::string> listed(std::vector<std::pair<const char*, const char*>> interfaces,
                                const char* primary = nullptr) {
  FixedNetworkSource source;
  source.addresses = std::vector<InterfaceAddress>{};
  for (const auto& [name, address] : interfaces)
    source.addresses->push_back({name, ip(address)});
  if (primary)
    source.primary = ip(primary);
  std::vector<std::string> out;
  for (const auto& entry : list_lan_addresses(source))
    out.push_back(entry.name + "=" + entry.text());
  return out;
}

using List = std::vector<std::string>;

TEST(LanAddresses, LeavesOutLoopbackLinkLocalSharedAndUnspecified) {
  EXPECT_EQ(listed({{"lo", "127.0.0.1"}, {"eth0", "169.254.3.4"}, {"cgn", "100.100.1.1"},
                    {"x", "0.0.0.0"}}),
            List{});
  // Just outside the blocks.
  EXPECT_EQ(listed({{"a", "100.63.255.255"}, {"b", "100.128.0.1"}, {"c", "127.255.255.255"},
                    {"d", "169.255.0.1"}}),
            (List{"a=100.63.255.255", "b=100.128.0.1", "d=169.255.0.1"}));
}

TEST(LanAddresses, OrderIsVirtualThenPrimaryThenPrivateThenNumber) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> interfaces;
    const char* primary;
    List expected;
  };
  const Case cases[] = {
      // A physical interface beats a virtual bridge with a smaller address.
      {{{"bridge100", "10.0.0.1"}, {"en0", "192.168.1.20"}}, nullptr,
       {"en0=192.168.1.20", "bridge100=10.0.0.1"}},
      // Without a primary address: both private, numeric order.
      {{{"en0", "192.168.1.5"}, {"en1", "10.0.0.7"}}, nullptr, {"en1=10.0.0.7", "en0=192.168.1.5"}},
      // The primary address first among physical ones, even when it is not private.
      {{{"en0", "192.168.1.5"}, {"en1", "203.0.113.9"}}, "203.0.113.9",
       {"en1=203.0.113.9", "en0=192.168.1.5"}},
      // ... but not before a physical one when it is virtual.
      {{{"utun3", "10.8.0.2"}, {"en0", "192.168.1.5"}}, "10.8.0.2", {"en0=192.168.1.5", "utun3=10.8.0.2"}},
      // Private before public; the private ranges' edges.
      {{{"a", "172.32.0.1"}, {"b", "172.15.0.1"}, {"c", "172.31.255.255"}, {"d", "172.16.0.1"}},
       nullptr,
       {"d=172.16.0.1", "c=172.31.255.255", "b=172.15.0.1", "a=172.32.0.1"}},
      // The same address twice: the first listed stays.
      {{{"en0", "192.168.1.5"}, {"en1", "192.168.1.5"}}, nullptr, {"en0=192.168.1.5"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listed(c.interfaces, c.primary), c.expected);
}

TEST(LanAddresses, AnUnreadableListIsEmpty) {
  FixedNetworkSource source;
  source.addresses.reset();
  EXPECT_TRUE(list_lan_addresses(source).empty());
}

TEST(LanAddresses, VirtualInterfacesByName) {
  for (const char* name : {"utun4", "Tailscale", "vEthernet (WSL)", "bridge0", "docker0", "ppp0",
                           "awdl0", "llw0", "anpi1", "my-vpn", "tap1", "wg-WireGuard"})
    EXPECT_TRUE(is_virtual_interface({name, 0})) << name;
  for (const char* name : {"en0", "eth0", "wlp2s0", "enp3s0"})
    EXPECT_FALSE(is_virtual_interface({name, 0})) << name;
}

}  // namespace
}  // namespace ov
