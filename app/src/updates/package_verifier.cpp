/*
 * Decides with OpenSSL whether a package matches its Ed25519 signature and the expected version.
 * `start` settles what needs no package byte, `add` feeds the running BLAKE2b digest, and `finish`
 * checks the package signature; the package counts as verified only once `finish` succeeds. For
 * the whole-file form there is no digest, `add` does nothing, and `finish` needs the complete
 * bytes. The verify_package functions run the same three steps over a package in memory.
 */
#include "updates/package_verifier.h"

#include <array>
#include <utility>
#include <vector>

#include <openssl/evp.h>

namespace ov::updates {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A failure inside OpenSSL, such as a key it cannot load, also answers false, so an unfinished
// check never passes.
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t, 64> signature,
                      std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx)
    return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message in a single
  // call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Errors can be negative as well as 0, so the result is compared with 1 instead of being used as
  // a truth value.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// The texts of the "version:" fields among the comment's tab-separated fields.
std::vector<std::string_view> version_fields(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::vector<std::string_view> versions;
  std::size_t start = 0;
  // For "a:1\tversion:1.2.0" the fields start at 0 and 4; the last one ends at the text's size,
  // and start then moves past it, which ends the loop. With <=, an empty field after a final tab
  // is looked at too.
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos)
      end = trusted_comment.size();
    const auto field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField))
      versions.push_back(field.substr(kField.size()));
    start = end + 1;
  }
  return versions;
}

}  // namespace

std::optional<std::string> trusted_version(std::string_view trusted_comment) {
  const auto versions = version_fields(trusted_comment);
  // Two version fields give none even when they hold the same text.
  if (versions.size() != 1)
    return std::nullopt;
  return std::string(versions.front());
}

void PackageVerifier::HashFree::operator()(EVP_MD_CTX* ctx) const {
  EVP_MD_CTX_free(ctx);
}

PackageVerifier::PackageVerifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)) {
  if (signature_.form == SignedAs::blake2b_hash) {
    hash_.reset(EVP_MD_CTX_new());
    // A constructor cannot return an error, so a failed set-up is remembered here and makes
    // `finish` refuse the package.
    hash_failed_ = !hash_ || EVP_DigestInit_ex(hash_.get(), EVP_blake2b512(), nullptr) != 1;
  }
}

Result<PackageVerifier> PackageVerifier::start(const PublicKey& key, const Signature& signature,
                                               std::string_view version) {
  // The id is no proof, since anyone can copy it; it gives a clearer message than a failed
  // signature would.
  if (signature.key_id != key.key_id)
    return fail("signed with another key");
  // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment makes 84 bytes.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  // This has to come before the version is read, because until then the comment could have been
  // altered.
  if (!ed25519_verifies(key, signature.global_signature, global))
    return fail("the trusted comment signature does not verify");
  // Two versions in one comment: a reader that takes the other one would install this
  // package as another version.
  if (version_fields(signature.trusted_comment).size() > 1)
    return fail("the signed comment names more than one version");
  // Comments with several versions were turned away above, so an empty answer here means there is
  // no version field.
  const auto named = trusted_version(signature.trusted_comment);
  if (!named)
    return fail("the signed comment names no version");
  // Compared as plain text: a comment naming "v1.2.0" does not match "1.2.0".
  if (*named != version)
    return fail("signed for version " + *named);
  return PackageVerifier(key, signature);
}

Result<PackageVerifier> PackageVerifier::start(std::string_view key_base64,
                                               std::string_view signature_base64,
                                               std::string_view version) {
  const auto key = read_public_key(key_base64);
  if (!key)
    return key.error();
  const auto signature = read_signature(signature_base64);
  if (!signature)
    return signature.error();
  return start(*key, *signature, version);
}

void PackageVerifier::add(std::span<const std::uint8_t> bytes) {
  // One failed update spoils the digest for good, so the flag is never cleared and later bytes are
  // ignored.
  if (hash_ && !hash_failed_ && EVP_DigestUpdate(hash_.get(), bytes.data(), bytes.size()) != 1)
    hash_failed_ = true;
}

Status PackageVerifier::finish(std::span<const std::uint8_t> whole) {
  bool verifies = false;
  if (signature_.form == SignedAs::whole_file) {
    verifies = ed25519_verifies(key_, signature_.signature, whole);
  } else if (!hash_failed_) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    // The order matters: the signature is checked only over a digest that was completed and is
    // exactly 64 bytes long.
    verifies = EVP_DigestFinal_ex(hash_.get(), digest.data(), &length) == 1 &&
               length == digest.size() &&
               ed25519_verifies(key_, signature_.signature, digest);
    // Set after success too, so a second `finish` of the prehashed form fails instead of using the
    // finished context again.
    hash_failed_ = true;  // a digest is finished once
  }
  if (!verifies)
    return fail("the package signature does not verify");
  return {};
}

Status PackageVerifier::finish(const PackageFile& package) {
  // The prehashed form relies on the bytes already added, so an empty span is enough and the file
  // is not read again.
  if (signature_.form != SignedAs::whole_file)
    return finish(std::span<const std::uint8_t>());
  // `mapped` must stay alive until `finish` returns, since the span points into the mapping.
  const auto mapped = package.map();
  if (!mapped)
    return mapped.error();
  return finish(mapped->bytes());
}

namespace {

// Takes the result of either `start`, so a failed start is passed on before any byte is hashed.
// The package goes to both `add` and `finish` because each form uses just one of them.
Status verify_whole(Result<PackageVerifier> verifier, std::span<const std::uint8_t> package) {
  if (!verifier)
    return verifier.error();
  verifier->add(package);
  return verifier->finish(package);
}

}  // namespace

Status verify_package(const PublicKey& key, const Signature& signature,
                      std::span<const std::uint8_t> package, std::string_view version) {
  return verify_whole(PackageVerifier::start(key, signature, version), package);
}

Status verify_package(std::string_view key_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> package, std::string_view version) {
  return verify_whole(PackageVerifier::start(key_base64, signature_base64, version), package);
}

}  // namespace ov::updates
