// The signature tool's text files: the public key the program is built with, and the
// signature the manifest carries for each package.
//
// Public key file, two lines:
//   untrusted comment: <anything>
//   Base64 of: algorithm "Ed" (2 bytes), key id (8), Ed25519 public key (32)
// Signature file, four lines:
//   untrusted comment: <anything>
//   Base64 of: algorithm "Ed" or "ED" (2 bytes), key id (8), Ed25519 signature (64)
//   trusted comment: <text>
//   Base64 of: Ed25519 signature (64) of the signature above followed by the trusted comment
// Both reach the program as the Base64 text of the whole file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::updates {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignedAs {
  whole_file,     // "Ed": the file's bytes themselves
  blake2b_hash,   // "ED": the file's BLAKE2b-512 digest
};

struct Signature {
  SignedAs form = SignedAs::blake2b_hash;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The updater key as the build carries it: Base64 of the public key file.
[[nodiscard]] Result<PublicKey> read_public_key(std::string_view base64_file);

// A manifest's "signature": Base64 of the signature file.
[[nodiscard]] Result<Signature> read_signature(std::string_view base64_file);

}  // namespace ov::updates
