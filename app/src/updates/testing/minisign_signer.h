// Test-only: Ed25519 key pairs made at test time, written as the signature tool writes its
// public key and signature files (Base64 of the whole file, as the build and the manifest
// carry them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "updates/minisign_format.h"

namespace ov::updates::testing {

struct SignOptions {
  bool prehashed = true;  // "ED" (BLAKE2b-512 of the file); false: legacy "Ed"
  std::optional<KeyId> key_id;  // written in place of the signer's own
  std::string trusted_comment = "timestamp:1760000000\tfile:orvanel-desktop.tar.gz";
  // Written in place of the trusted comment that the global signature covers.
  std::optional<std::string> written_comment;
};

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  [[nodiscard]] const KeyId& key_id() const { return key_id_; }
  // The updater key: Base64 of the two-line public key file.
  [[nodiscard]] std::string public_key_text() const;
  // A manifest "signature": Base64 of the four-line signature file.
  [[nodiscard]] std::string sign(std::span<const std::uint8_t> file,
                                 const SignOptions& options = {}) const;
  [[nodiscard]] std::string sign(std::string_view file, const SignOptions& options = {}) const;

 private:
  [[nodiscard]] std::string raw_sign(std::span<const std::uint8_t> message) const;

  EVP_PKEY* key_ = nullptr;
  KeyId key_id_{};
};

}  // namespace ov::updates::testing
