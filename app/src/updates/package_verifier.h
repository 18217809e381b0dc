// Whether a downloaded package is the one the holder of the updater key signed for this
// version.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "common/result.h"
#include "updates/minisign_format.h"
#include "updates/package_file.h"

namespace ov::updates {

// The version a trusted comment names: its one tab-separated field "version:<text>"; none
// when it has no such field or more than one.
[[nodiscard]] std::optional<std::string> trusted_version(std::string_view trusted_comment);

// Checks a package as its bytes arrive. The prehashed form signs the package's BLAKE2b-512
// digest, which is worked out piece by piece; the legacy form signs the bytes themselves and
// needs them all at once at the end.
class PackageVerifier {
 public:
  // Everything that needs no package byte: the signature's key id is the key's, the global
  // signature covers the signature and the trusted comment, and the trusted comment names
  // `version` and no other. The manifest's version is not signed, so a package whose signed
  // comment names no version could be an old one offered under a newer number: it is refused.
  [[nodiscard]] static Result<PackageVerifier> start(const PublicKey& key,
                                                     const Signature& signature,
                                                     std::string_view version);
  // The same, from the updater key and the manifest's signature texts.
  [[nodiscard]] static Result<PackageVerifier> start(std::string_view key_base64,
                                                     std::string_view signature_base64,
                                                     std::string_view version);

  // The next bytes of the package.
  void add(std::span<const std::uint8_t> bytes);
  // Whether the bytes added are the signed package. `whole` is every byte again, at once: only
  // the legacy form reads it.
  [[nodiscard]] Status finish(std::span<const std::uint8_t> whole);
  // The same for a package that was added while it was written to `package`.
  [[nodiscard]] Status finish(const PackageFile& package);

 private:
  struct HashFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  PackageVerifier(PublicKey key, Signature signature);

  PublicKey key_;
  Signature signature_;
  std::unique_ptr<EVP_MD_CTX, HashFree> hash_;  // the prehashed form's digest so far
  bool hash_failed_ = false;
};

// A whole package in memory.
[[nodiscard]] Status verify_package(const PublicKey& key, const Signature& signature,
                                    std::span<const std::uint8_t> package,
                                    std::string_view version);
[[nodiscard]] Status verify_package(std::string_view key_base64, std::string_view signature_base64,
                                    std::span<const std::uint8_t> package,
                                    std::string_view version);

}  // namespace ov::updates
