// The proofs of the pairing and connection handshake, and the small readers of hello fields.
//
// The three tags below are fixed by the phone-link protocol and shared with the phone app; they
// live here and nowhere else. Every proof, token and commitment is compared in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov {

inline constexpr std::string_view known_phone_proof_tag = "OVAUTH-3";
inline constexpr std::string_view qr_proof_tag = "OVPAIRQR-V3";
inline constexpr std::string_view sas_proof_tag = "OVSAS-3";

// The value of `key` when it is a text, without control characters, cut to `max_chars`
// characters; empty when missing, not a text, or `object` is not an object.
[[nodiscard]] std::string string_field(const nlohmann::json& object, std::string_view key,
                                       std::size_t max_chars);

// `string_field`, but empty unless every character is an ASCII letter, digit, ".", "_", "-" or
// "+".
[[nodiscard]] std::string sanitized_field(const nlohmann::json& object, std::string_view key,
                                          std::size_t max_chars);

[[nodiscard]] std::string default_peer_name(std::optional<std::string_view> name);

// 32 secure random bytes as 64 lower-case hex digits.
[[nodiscard]] std::string random_hex_token();

[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256_hex(std::string_view text);
[[nodiscard]] std::string hmac_sha256_hex(std::span<const std::uint8_t> key,
                                          std::string_view message);

[[nodiscard]] bool constant_time_eq(std::string_view a, std::string_view b);

// True when `mac` is the known-phone proof of the saved phone holding `token`; false without a
// saved phone.
[[nodiscard]] bool verify_auth_proof(std::optional<std::string_view> token, std::string_view mac,
                                     std::string_view desktop_nonce,
                                     std::string_view fingerprint_hex, std::string_view phone_id);

[[nodiscard]] std::string qr_proof(std::span<const std::uint8_t, 16> secret,
                                   std::string_view desktop_nonce, std::string_view fingerprint_hex,
                                   std::string_view phone_id);

[[nodiscard]] std::uint32_t sas_code(std::string_view fingerprint_hex, std::string_view phone_id,
                                     std::string_view reveal, std::string_view code_nonce);

// "123 456": six digits, leading zeros kept, a space after the third.
[[nodiscard]] std::string format_sas_code(std::uint32_t code);

[[nodiscard]] bool is_lower_hex(std::string_view text, std::size_t length);

// What decides the capability list of a session's welcome.
struct CapabilityFacts {
  bool platform_is_mac = false;
  bool input_allowed = true;
  bool hooks_present = false;
  bool gamepad_available = false;
  bool link_probe = false;
  bool preset_mirror = false;
  bool motion = false;
};

[[nodiscard]] std::vector<std::string> capabilities(const CapabilityFacts& facts);

// The phone's "carries": none unless an array; else its first two "keys" or "pad" texts.
[[nodiscard]] std::optional<std::vector<std::string>> accepted_capabilities(
    const nlohmann::json& value);

}  // namespace ov
