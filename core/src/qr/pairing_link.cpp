/*
 * Builds the pairing link by turning a PairingLinkData into payload bytes and appending them,
 * base64url encoded, to the site address after a '#'. pairing_link_text drives the path:
 * pairing_payload chooses between a packed binary layout and JSON, and base64url makes the result
 * fit for a URL. The binary layout has 64 fixed bytes, the last being the address count, then six
 * bytes for each address, then the name, which needs no length because it runs to the end. The
 * functions share no state, so no order of calls matters.
 */
#include "qr/pairing_link.h"

#include <charconv>
#include <optional>

#include <asio/ip/address_v4.hpp>
#include <nlohmann/json.hpp>

#include "common/hex.h"

#ifndef ORVANEL_SITE_HOST
// Must be a string literal when the build sets it, because pairing_link_base joins it to its
// neighbours by literal concatenation.
#define ORVANEL_SITE_HOST "orvanel.app"
#endif

namespace ov {
namespace {

constexpr std::size_t max_link_addresses = 3;
constexpr std::size_t max_link_name_bytes = 32;

std::optional<std::uint8_t> platform_code(std::string_view platform) {
  if (platform == "mac")
    return 2;
  if (platform == "windows")
    return 1;
  if (platform == "linux")
    return 0;
  return std::nullopt;
}

struct LinkAddress {
  std::array<std::uint8_t, 4> ip;
  std::uint16_t port;
};

// "a.b.c.d:port" and nothing else; anything else (an IPv6 address) is skipped by the caller.
std::optional<LinkAddress> parse_link_address(std::string_view text) {
  // Splitting at the last colon leaves "[fe80::1]" as the host of "[fe80::1]:47820", which the
  // IPv4 parser then refuses.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  // Five digits are enough for 65535 and keep the number too small to overflow the unsigned it is
  // parsed into.
  if (port_text.empty() || port_text.size() > 5)
    return std::nullopt;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing characters, so "80x" does not pass as port 80.
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) {
    return std::nullopt;
  }
  asio::error_code error;
  auto ip = asio::ip::make_address_v4(std::string(host), error);
  if (error)
    return std::nullopt;
  return LinkAddress{ip.to_bytes(), static_cast<std::uint16_t>(port)};
}

// Writes the most significant byte first: 47820 in two bytes becomes 0xBA, 0xCC. Bits above the
// requested width are dropped, so callers must bound the value.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> json_payload(const PairingLinkData& data) {
  // The ordered type keeps keys in insertion order, where the plain json type would sort them.
  nlohmann::ordered_json object;
  object["v"] = 3;
  object["k"] = data.platform;
  object["id"] = data.host_id;
  object["n"] = data.name;
  object["fp"] = base64url(data.fingerprint);
  object["s"] = base64url(data.secret);
  object["a"] = data.addresses;
  object["e"] = data.expiry;
  // Invalid UTF-8, possible in the name, becomes a replacement character; the default handler
  // would throw.
  std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes)
    return text;
  std::size_t cut = max_bytes;
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character, so it moves back to that character's lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}

std::vector<std::uint8_t> pairing_payload(const PairingLinkData& data) {
  auto code = platform_code(data.platform);
  auto host = from_hex(data.host_id);
  if (!code || !host || host->size() != 8)
    return json_payload(data);

  std::vector<std::uint8_t> out;
  out.reserve(64 + 6 * max_link_addresses + max_link_name_bytes);
  out.push_back(0x01);
  out.push_back(0x03);
  out.push_back(*code);
  out.insert(out.end(), host->begin(), host->end());
  out.insert(out.end(), data.fingerprint.begin(), data.fingerprint.end());
  out.insert(out.end(), data.secret.begin(), data.secret.end());
  // Capping matters because put_be keeps only the low 32 bits: an expiry of 2^33 would otherwise
  // be written as 0.
  put_be(out, std::min<std::uint64_t>(data.expiry, 0xFFFFFFFFu), 4);

  std::vector<LinkAddress> addresses;
  for (const auto& text : data.addresses) {
    // Counts parsed addresses, not inputs, so a skipped entry uses up no slot.
    if (addresses.size() == max_link_addresses)
      break;
    if (auto address = parse_link_address(text))
      addresses.push_back(*address);
  }
  // The count has to precede the addresses, since it tells a reader where the name begins; hence
  // they are collected first.
  out.push_back(static_cast<std::uint8_t>(addresses.size()));
  for (const auto& address : addresses) {
    out.insert(out.end(), address.ip.begin(), address.ip.end());
    put_be(out, address.port, 2);
  }
  auto name = utf8_prefix(data.name, max_link_name_bytes);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::string_view pairing_link_base() {
  return "https://" ORVANEL_SITE_HOST "/link";
}

std::string pairing_link_text(const PairingLinkData& data) {
  std::string link(pairing_link_base());
  link += '#';
  link += base64url(pairing_payload(data));
  return link;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds 4/3 of the size up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // A lone byte is aligned to the top of the 24 bits and fills two characters, the second padded
  // with zero bits: "f" (0x66) gives 25 and 32, "Zg".
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
  }
  return out;
}

}  // namespace ov
