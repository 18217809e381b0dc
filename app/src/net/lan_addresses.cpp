/*
 * Lists the computer's IPv4 addresses with the likeliest one for a phone to reach first. Addresses
 * of no use on a LAN are dropped, the rest are ranked and repeated neighbours merged. Callers may
 * take the front entry as the best choice.
 */
#include "net/lan_addresses.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace ov {
namespace {

constexpr std::array<std::string_view, 22> kVirtualWords = {
    "vethernet", "wsl",       "hyper-v", "docker", "virtualbox", "vbox",  "vmware", "vmnet",
    "zerotier",  "wireguard", "tailscale", "outline", "tap",     "tun",   "vpn",    "utun",
    "ipsec",     "ppp",       "bridge",  "awdl",   "llw",        "anpi",
};

bool in_block(std::uint32_t address, std::uint32_t base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == base;
}

bool unusable(std::uint32_t address) {
  return address == 0 || in_block(address, 0x7f000000, 8) || in_block(address, 0xa9fe0000, 16) ||
         in_block(address, 0x64400000, 10);
}

bool is_private(std::uint32_t address) {
  return in_block(address, 0x0a000000, 8) || in_block(address, 0xac100000, 12) ||
         in_block(address, 0xc0a80000, 16);
}

}  // namespace

bool is_virtual_interface(const LanAddress& entry) {
  std::string lower = entry.name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A word may stand anywhere in the name, so numbered interfaces such as docker0 and utun3 match.
  return std::any_of(kVirtualWords.begin(), kVirtualWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::vector<LanAddress> list_lan_addresses(NetworkSource& source) {
  const auto listed = source.ipv4_addresses();
  if (!listed)
    return {};
  std::vector<LanAddress> entries;
  for (const auto& entry : *listed) {
    if (!unusable(entry.address))
      entries.push_back({entry.name, entry.address});
  }
  const std::optional<std::uint32_t> primary = source.primary_ipv4();
  if (entries.size() >= 2) {
    // false sorts before true, so each flag is phrased as a drawback: virtual, not primary, not
    // private. An ordinary en0 thus precedes a utun3 that holds the primary address; the lower
    // address settles what remains.
    const auto key = [&](const LanAddress& e) {
      return std::tuple(is_virtual_interface(e), !primary || e.address != *primary,
                        !is_private(e.address), e.address);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const LanAddress& a, const LanAddress& b) { return key(a) < key(b); });
  }
  std::vector<LanAddress> out;
  for (auto& entry : entries) {
    // Of neighbours with the same address the first, better-ranked entry stays.
    if (out.empty() || out.back().address != entry.address)
      out.push_back(std::move(entry));
  }
  return out;
}

std::vector<LanAddress> list_lan_addresses() {
  SystemNetworkSource source;
  return list_lan_addresses(source);
}

}  // namespace ov
