// The pairing link that the QR code of an open pairing window carries.
//
// Everything a phone needs to find and pin this computer rides in the link's fragment, so the
// product site itself never sees it: the host id, the certificate fingerprint, the window's
// secret and expiry, up to three IPv4 addresses and the computer's name. The compact binary
// form is used whenever it can be made; the JSON form is the fallback of the protocol.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct PairingLinkData {
  std::string platform;  // "mac", "windows"
  std::string host_id;   // 16 hex digits
  std::array<std::uint8_t, 32> fingerprint{};
  std::array<std::uint8_t, 16> secret{};
  std::uint64_t expiry = 0;            // Unix seconds
  std::vector<std::string> addresses;  // "a.b.c.d:port", as the view shows them
  std::string name;                    // the advertised computer name
};

// The payload bytes: the binary form, or the JSON form when the platform is unknown or the
// host id is not 8 bytes of hex.
std::vector<std::uint8_t> pairing_payload(const PairingLinkData& data);

// "https://<site host>/link#" and the payload in unpadded base64url.
std::string pairing_link_text(const PairingLinkData& data);

// The site address the link starts with (a build setting; nothing here contacts it).
std::string_view pairing_link_base();

// RFC 4648 base64url without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace ov
