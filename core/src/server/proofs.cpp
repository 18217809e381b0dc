/*
 * Builds and checks the proofs of the handshake and reads its JSON fields. A proof joins a
 * protocol tag and the connection's values with '|', then goes through HMAC-SHA-256 under the
 * phone's token or the QR secret; the confirmation code takes plain SHA-256 instead. The differing
 * tags keep one kind of proof from passing as another. Unusable fields read as empty rather than
 * raising an error.
 */
#include "server/proofs.h"

#include <cstdio>

#include "crypto/constant_time.h"
#include "common/hex.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "server/text.h"

namespace ov {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The separator depends on `out` being non-empty, so the first part must not be empty. The callers
// here start with a tag, and {"a", "", "b"} gives "a||b".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty())
      out += '|';
    out += part;
  }
  return out;
}

}  // namespace

std::string string_field(const nlohmann::json& object, std::string_view key,
                         std::size_t max_chars) {
  if (!object.is_object())
    return {};
  auto it = object.find(key);
  // get_ref throws on another type, so the text check comes first.
  if (it == object.end() || !it->is_string())
    return {};
  return without_controls(it->get_ref<const std::string&>(), max_chars);
}

std::string sanitized_field(const nlohmann::json& object, std::string_view key,
                            std::size_t max_chars) {
  // Runs on the text already stripped and cut: "a\tb" passes as "ab", while "1.2 beta" gives empty
  // because of its space.
  std::string text = string_field(object, key, max_chars);
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok)
      return {};
  }
  return text;
}

std::string default_peer_name(std::optional<std::string_view> name) {
  return name ? std::string(*name) : std::string("Phone");
}

std::string random_hex_token() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return to_hex(sha256(bytes));
}
std::string sha256_hex(std::string_view text) {
  return to_hex(sha256(text));
}

std::string hmac_sha256_hex(std::span<const std::uint8_t> key, std::string_view message) {
  return to_hex(hmac_sha256(key, bytes_of(message)));
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return constant_time_equal(bytes_of(a), bytes_of(b));
}

bool verify_auth_proof(std::optional<std::string_view> token, std::string_view mac,
                       std::string_view desktop_nonce, std::string_view fingerprint_hex,
                       std::string_view phone_id) {
  if (!token)
    return false;
  // The key is the token's characters as they stand, not the bytes its hex digits spell. The
  // result is lower-case hex, so an upper-case `mac` fails.
  std::string expected = hmac_sha256_hex(
      bytes_of(*token), joined({known_phone_proof_tag, desktop_nonce, fingerprint_hex, phone_id}));
  return constant_time_eq(mac, expected);
}

std::string qr_proof(std::span<const std::uint8_t, 16> secret, std::string_view desktop_nonce,
                     std::string_view fingerprint_hex, std::string_view phone_id) {
  return hmac_sha256_hex(secret, joined({qr_proof_tag, desktop_nonce, fingerprint_hex, phone_id}));
}

std::uint32_t sas_code(std::string_view fingerprint_hex, std::string_view phone_id,
                       std::string_view reveal, std::string_view code_nonce) {
  auto digest = sha256(joined({sas_proof_tag, fingerprint_hex, phone_id, reveal, code_nonce}));
  // The first four digest bytes, highest first, make the number. Bytes 00 0F 42 41 give 1000001,
  // so the code is 1. Widening before the shift keeps the top byte out of the sign bit.
  std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return n % 1000000u;
}

std::string format_sas_code(std::uint32_t code) {
  char digits[8];
  // The modulo holds the output to six digits, which fit the buffer with their closing zero. 1234
  // becomes "001234", then "001 234".
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(code % 1000000u));
  return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

std::vector<std::string> capabilities(const CapabilityFacts& facts) {
  std::vector<std::string> caps{"kbd", "mouse", "consumer", "bt", "auto_idle"};
  if (facts.platform_is_mac && !facts.input_allowed)
    caps.emplace_back("mac_accessibility_required");
  // An available gamepad adds nothing without the hooks.
  if (facts.hooks_present) {
    caps.emplace_back("text");
    caps.emplace_back("layout");
    if (facts.gamepad_available)
      caps.emplace_back("gamepad");
  }
  if (facts.link_probe)
    caps.emplace_back("app_data_probe_v1");
  if (facts.preset_mirror)
    caps.emplace_back("preset_mirror_v1");
  if (facts.motion)
    caps.emplace_back("motion");
  return caps;
}

std::optional<std::vector<std::string>> accepted_capabilities(const nlohmann::json& value) {
  if (!value.is_array())
    return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    // The limit counts accepted texts, and repeats are kept: ["x", "pad", "pad", "keys"] gives
    // "pad", "pad".
    if (out.size() == 2)
      break;
    if (item.is_string() && (item == "keys" || item == "pad"))
      out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace ov
