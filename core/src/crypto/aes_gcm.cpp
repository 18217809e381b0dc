/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface. `make` keys one
 * context for each direction; seal and open_into borrow the matching one through with_context and
 * give it a nonce, which starts a new message under the same key. A caller that cannot take the
 * mutex at once keys a temporary context from the stored key. open is open_into with a buffer of
 * its own. When an OpenSSL step fails, the output is wiped before the error is returned.
 */
#include "crypto/aes_gcm.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "common/fault.h"

namespace ov {
namespace {

// Fetched once for the process: an implicit fetch on every init would search the provider
// tables again for each datagram.
const EVP_CIPHER* gcm_cipher() {
  // Initialised once even when threads race here, and never freed, so contexts can use it until
  // the process ends.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) {
    fault("AES-256-GCM is not available");
  }
  return cipher;
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Sets the cipher and key but no nonce, which each message brings. OpenSSL takes the key without a
// length, so it must hold 32 bytes.
CtxPtr keyed_context(const std::uint8_t* key, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    return nullptr;
  }
  const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), gcm_cipher(), key, nullptr, nullptr)
                         : EVP_DecryptInit_ex2(ctx.get(), gcm_cipher(), key, nullptr, nullptr);
  if (ok != 1) {
    return nullptr;
  }
  return ctx;
}

bool fits_int(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

// Kept behind a pointer because a mutex cannot move: Aes256Gcm moves by handing the pointer over,
// which leaves the source without state.
struct Aes256Gcm::State {
  // Unchanged once `make` returns, so a caller without the lock may read it to key its own
  // context.
  std::array<std::uint8_t, key_size> key{};
  // The prepared contexts: whoever holds the mutex uses them; a caller that finds it taken
  // keys a context of its own instead of waiting.
  std::mutex mutex;
  CtxPtr encrypt;
  CtxPtr decrypt;

  ~State() { OPENSSL_cleanse(key.data(), key.size()); }

  // Runs `op` on a keyed context of the wanted direction.
  template <class Op>
  auto with_context(bool enc, Op&& op) {
    // The lock is held until `op` returns. One mutex covers both directions, so an open during
    // another thread's seal also keys its own context.
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      return op(enc ? encrypt.get() : decrypt.get());
    }
    CtxPtr own = keyed_context(key.data(), enc);
    // Null when keying failed, so `op` has to check for it.
    return op(own.get());
  }
};

Aes256Gcm::Aes256Gcm(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;
Aes256Gcm::~Aes256Gcm() = default;

Result<Aes256Gcm> Aes256Gcm::make(std::span<const std::uint8_t> key) {
  if (key.size() != key_size) {
    return fail("bad key");
  }
  auto state = std::make_unique<State>();
  std::copy(key.begin(), key.end(), state->key.begin());
  state->encrypt = keyed_context(state->key.data(), true);
  state->decrypt = keyed_context(state->key.data(), false);
  if (!state->encrypt || !state->decrypt) {
    return fail("bad key");
  }
  return Aes256Gcm(std::move(state));
}

// Never seal two messages with the same nonce under one key: GCM then loses its secrecy and its
// protection against forgery. A 14-byte plaintext gives 30 bytes, with the ciphertext at 0 to 13
// and the tag at 14 to 29.
Result<std::vector<std::uint8_t>> Aes256Gcm::seal(std::span<const std::uint8_t, nonce_size> nonce,
                                                  std::span<const std::uint8_t> aad,
                                                  std::span<const std::uint8_t> plaintext) const {
  if (!fits_int(aad.size()) || !fits_int(plaintext.size())) {
    return fail("seal failed");
  }
  std::vector<std::uint8_t> out(plaintext.size() + tag_size);
  const bool ok = state_->with_context(true, [&](EVP_CIPHER_CTX* ctx) {
    int len = 0;
    // Null cipher and key keep the ones already set; the new nonce discards what an earlier
    // message left, even a failed one.
    if (ctx == nullptr || EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
      return false;
    }
    // A null output marks the input as associated data, which has to go in before the plaintext.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
      return false;
    }
    int written = 0;
    if (!plaintext.empty()) {
      if (EVP_EncryptUpdate(ctx, out.data(), &written, plaintext.data(),
                            static_cast<int>(plaintext.size())) != 1) {
        return false;
      }
    }
    if (EVP_EncryptFinal_ex(ctx, out.data() + written, &len) != 1 ||
        static_cast<std::size_t>(written + len) != plaintext.size()) {
      return false;
    }
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                               out.data() + plaintext.size()) == 1;
  });
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return fail("seal failed");
  }
  return out;
}

Result<std::vector<std::uint8_t>> Aes256Gcm::open(
    std::span<const std::uint8_t, nonce_size> nonce, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> ciphertext_and_tag) const {
  // Checked before the subtraction below, which for 15 bytes would wrap round to a huge size.
  if (ciphertext_and_tag.size() < tag_size || !fits_int(ciphertext_and_tag.size())) {
    return fail("open failed");
  }
  std::vector<std::uint8_t> out(ciphertext_and_tag.size() - tag_size);
  auto opened = open_into(nonce, aad, ciphertext_and_tag, out);
  if (!opened) {
    return opened.error();
  }
  return out;
}

Status Aes256Gcm::open_into(std::span<const std::uint8_t, nonce_size> nonce,
                            std::span<const std::uint8_t> aad,
                            std::span<const std::uint8_t> ciphertext_and_tag,
                            std::span<std::uint8_t> plaintext) const {
  if (ciphertext_and_tag.size() < tag_size || !fits_int(aad.size()) ||
      !fits_int(ciphertext_and_tag.size()) ||
      plaintext.size() != ciphertext_and_tag.size() - tag_size) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return fail("open failed");
  }
  const auto ciphertext = ciphertext_and_tag.first(plaintext.size());
  std::array<std::uint8_t, tag_size> tag{};
  std::copy(ciphertext_and_tag.end() - tag_size, ciphertext_and_tag.end(), tag.begin());

  const bool ok = state_->with_context(false, [&](EVP_CIPHER_CTX* ctx) {
    int len = 0;
    if (ctx == nullptr || EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
      return false;
    }
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
      return false;
    }
    int written = 0;
    if (!ciphertext.empty()) {
      // These bytes are not yet authenticated: they count as plaintext only once the final step
      // has accepted the tag.
      if (EVP_DecryptUpdate(ctx, plaintext.data(), &written, ciphertext.data(),
                            static_cast<int>(ciphertext.size())) != 1) {
        return false;
      }
    }
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) !=
        1) {
      return false;
    }
    // The provider compares the tags with CRYPTO_memcmp, in constant time.
    return EVP_DecryptFinal_ex(ctx, plaintext.data() + written, &len) == 1 &&
           static_cast<std::size_t>(written + len) == ciphertext.size();
  });
  if (!ok) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return fail("open failed");
  }
  return {};
}

}  // namespace ov
