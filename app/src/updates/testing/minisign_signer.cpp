/*
 * Builds key and signature files in the tool's layout from a fresh Ed25519 pair, and can make them
 * wrong on purpose. Both sign overloads end in raw_sign, which runs twice per file: once for the
 * package or its hash, once for the global signature over that result and the trusted comment. The
 * options change what is written, not the key that signs.
 */
#include "updates/testing/minisign_signer.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/base64.h"

namespace ov::updates::testing {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64_text(std::string_view text) {
  return base64_encode(bytes_of(text));
}

}  // namespace

TestSigner::TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_)
    throw std::runtime_error("cannot make an Ed25519 key");
  // The id is random and not derived from the key, so a test can combine one signer's id with
  // another's signature.
  random_bytes(key_id_);
}

TestSigner::~TestSigner() {
  EVP_PKEY_free(key_);
}

std::string TestSigner::public_key_text() const {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
  // The line is 42 bytes: the two-letter mark, 8 of key id, 32 of key.
  std::vector<std::uint8_t> line{'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), raw.begin(), raw.end());
  // The tool names the key by its id, most significant byte first.
  std::array<std::uint8_t, 8> shown{};
  std::copy(key_id_.rbegin(), key_id_.rend(), shown.begin());
  return base64_text("untrusted comment: minisign public key: " + to_hex(shown) + "\n" +
                     base64_encode(line) + "\n");
}

std::string TestSigner::raw_sign(std::span<const std::uint8_t> message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 takes the whole message in one call and has its own hash inside, so no digest is
  // named.
  const bool ok =
      ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                     message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || length != 64)
    throw std::runtime_error("cannot sign");
  return signature;
}

std::string TestSigner::sign(std::span<const std::uint8_t> file, const SignOptions& options) const {
  std::string signature;
  if (options.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    EVP_Digest(file.data(), file.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
    signature = raw_sign(digest);
  } else {
    signature = raw_sign(file);
  }
  const KeyId id = options.key_id.value_or(key_id_);
  // The two letters tell the reader which form to check. With the id and the 64-byte signature the
  // line is 74 bytes before Base64.
  std::string line = options.prehashed ? "ED" : "Ed";
  line.append(id.begin(), id.end());
  line += signature;
  // Covers the raw 64 signature bytes followed by the comment's text, without its "trusted
  // comment: " label. It signs trusted_comment even when written_comment goes into the file, which
  // is how a tampered comment is made.
  const std::string global = raw_sign(bytes_of(signature + options.trusted_comment));
  return base64_text("untrusted comment: signature from minisign secret key\n" +
                     base64_text(line) + "\ntrusted comment: " +
                     options.written_comment.value_or(options.trusted_comment) + "\n" +
                     base64_text(global) + "\n");
}

std::string TestSigner::sign(std::string_view file, const SignOptions& options) const {
  return sign(bytes_of(file), options);
}

}  // namespace ov::updates::testing
