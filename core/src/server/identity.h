// The desktop's TLS identity: a P-256 key and its self-signed certificate, made once and kept
// sealed in "identity.bin", so that phones keep trusting the pinned fingerprint across starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/sha256.h"
#include "store/key_sealer.h"

namespace ov {

inline constexpr std::string_view identity_file_name = "identity.bin";

struct Identity {
  std::string host_id;                 // 16 lower-case hex digits
  std::vector<std::uint8_t> cert_der;  // the self-signed certificate
  std::vector<std::uint8_t> key_der;   // the private key, PKCS#8
};

// A new key pair, certificate (CN "Orvanel", 2025-01-01 to 2045-01-01) and host id.
[[nodiscard]] Result<Identity> generate_identity();

// Compact JSON with the keys host_id, cert_der, key_der in this order.
[[nodiscard]] std::string write_identity_json(const Identity& identity);

// Any key order, unknown keys ignored; a missing or repeated key, a byte outside 0 to 255 or any
// other JSON error is refused ("invalid data", or "unexpected end of data").
[[nodiscard]] Result<Identity> read_identity_json(std::string_view text);

// Reads "identity.bin" from `folder`, or makes and stores a new identity when the file does
// not exist. A file that is there but cannot be read, unsealed or parsed is an error and is
// left untouched.
[[nodiscard]] Result<Identity> load_or_create_identity(const std::filesystem::path& folder,
                                                       KeySealer& sealer);

[[nodiscard]] Sha256Digest certificate_fingerprint(const Identity& identity);

}  // namespace ov
