#include "updates/package_verifier.h"

#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace ov::updates {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t, 64> signature,
                      std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx)
    return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
          1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::optional<std::string> trusted_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos)
      end = trusted_comment.size();
    const auto field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField))
      return std::string(field.substr(kField.size()));
    start = end + 1;
  }
  return std::nullopt;
}

Status verify_package(const PublicKey& key, const Signature& signature,
                      std::span<const std::uint8_t> package, std::string_view version) {
  if (signature.key_id != key.key_id)
    return fail("signed with another key");

  bool file_ok = false;
  if (signature.form == SignedAs::whole_file) {
    file_ok = ed25519_verifies(key, signature.signature, package);
  } else if (const auto digest = blake2b_512(package)) {
    file_ok = ed25519_verifies(key, signature.signature, *digest);
  }
  if (!file_ok)
    return fail("the package signature does not verify");

  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature, global))
    return fail("the trusted comment signature does not verify");

  if (const auto named = trusted_version(signature.trusted_comment); named && *named != version)
    return fail("signed for version " + *named);
  return {};
}

Status verify_package(std::string_view key_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> package, std::string_view version) {
  const auto key = read_public_key(key_base64);
  if (!key)
    return key.error();
  const auto signature = read_signature(signature_base64);
  if (!signature)
    return signature.error();
  return verify_package(*key, *signature, package, version);
}

}  // namespace ov::updates
