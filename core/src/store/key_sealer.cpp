/*
 * Seals byte strings with AES-256-GCM into self-describing blobs and opens them again, with the
 * key either kept in the keychain or given by the caller. Both sealers share seal_blob and
 * unseal_blob and differ in where the key comes from. KeychainSealer fetches its key on first use
 * through store_key, which may create one when sealing but not when unsealing, and then keeps it
 * for later calls.
 */
#include "store/key_sealer.h"

#include <algorithm>
#include <optional>

#include <openssl/crypto.h>

#include "common/fault.h"
#include "crypto/random.h"

namespace ov {
namespace {

// Starts each blob and is also passed to seal and open as associated data, so changing it makes
// existing blobs unopenable.
constexpr std::array<std::uint8_t, 4> magic = {'O', 'V', 'K', '1'};
constexpr std::size_t header_size = magic.size() + Aes256Gcm::nonce_size;  // 16
constexpr std::size_t min_blob_size = header_size + Aes256Gcm::tag_size;   // 32

// Zeroes key bytes once they are no longer needed.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  // Wipes only the buffer held at destruction. Code that replaces `bytes` earlier must cleanse the
  // old buffer itself.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool has_magic(std::span<const std::uint8_t> blob) {
  return blob.size() >= magic.size() && std::equal(magic.begin(), magic.end(), blob.begin());
}

Failure<UnsealError> not_sealed(std::string_view key_place) {
  return fail_with(UnsealError{UnsealFault::not_sealed, not_sealed_text(key_place)});
}

Failure<Error> keychain_failure(const keychain::KeychainError& e) {
  return fail(keychain::describe_status(e.status));
}

using Lookup = Result<std::vector<std::uint8_t>, keychain::KeychainError>;

Lookup read_store_key(keychain::Keychain& keychain) {
  return keychain.find_generic_password(KeychainSealer::service, KeychainSealer::account);
}

// The key, or none yet (only with `create`, when there is no item), or an error.
Result<std::optional<std::vector<std::uint8_t>>> check_key_length(Lookup lookup, bool create) {
  if (lookup.ok()) {
    if (lookup->size() != Aes256Gcm::key_size) {
      // A key of the wrong length is still secret material, so it is wiped before the error is
      // returned.
      OPENSSL_cleanse(lookup->data(), lookup->size());
      return fail("Invalid Keychain key length");
    }
    return std::optional(std::move(*lookup));
  }
  // Only a missing item may lead to a new key. Any other keychain error is passed on, so a key
  // that exists but cannot be read is not taken for an absent one.
  if (create && lookup.error().status == keychain::status_item_not_found) {
    return std::optional<std::vector<std::uint8_t>>();
  }
  return keychain_failure(lookup.error());
}

}  // namespace

Result<std::vector<std::uint8_t>> seal_blob(const Aes256Gcm& key,
                                            std::span<const std::uint8_t> plaintext) {
  // Each blob needs a fresh nonce, because repeating one under the same key breaks GCM. It is
  // stored in the clear at bytes 4 to 15, where unseal_blob finds it.
  std::array<std::uint8_t, Aes256Gcm::nonce_size> nonce{};
  random_bytes(nonce);
  auto sealed = key.seal(nonce, magic, plaintext);
  if (!sealed) {
    return fail("seal failed");
  }
  std::vector<std::uint8_t> blob;
  blob.reserve(header_size + sealed->size());
  blob.insert(blob.end(), magic.begin(), magic.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return blob;
}

std::string not_sealed_text(std::string_view key_place) {
  return "cannot be opened with this computer's store key (kept in " + std::string(key_place) +
         "): it is damaged or was sealed with another key";
}

std::optional<std::vector<std::uint8_t>> unseal_blob(const Aes256Gcm& key,
                                                     std::span<const std::uint8_t> blob) {
  // The length check comes first because the fixed-size subspans below need at least the 16 header
  // bytes.
  if (blob.size() < min_blob_size || !has_magic(blob)) {
    return std::nullopt;
  }
  auto opened = key.open(blob.subspan(magic.size()).first<Aes256Gcm::nonce_size>(), magic,
                         blob.subspan(header_size));
  if (!opened) {
    return std::nullopt;
  }
  return std::move(*opened);
}

KeychainSealer::KeychainSealer(std::shared_ptr<keychain::Keychain> keychain)
    : keychain_(std::move(keychain)) {}

Result<std::shared_ptr<const Aes256Gcm>> KeychainSealer::store_key(bool create) {
  // Held through the keychain calls too, so threads sharing this sealer cannot each create a key
  // on first use.
  std::lock_guard lock(mutex_);
  if (key_) {
    return key_;
  }
  auto checked = check_key_length(read_store_key(*keychain_), create);
  if (!checked) {
    return checked.error();
  }
  WipedBytes bytes;
  if (checked->has_value()) {
    bytes.bytes = std::move(**checked);
  } else {
    bytes.bytes = random_vector(Aes256Gcm::key_size);
    // The new key is stored before it is used for sealing. If adding it fails, no blob is made
    // with a key that would be lost.
    auto added = keychain_->add_generic_password(service, account, bytes.bytes);
    if (!added) {
      if (added.error().status != keychain::status_duplicate_item) {
        return keychain_failure(added.error());
      }
      // Another process made the item between our look-up and our add: use theirs.
      OPENSSL_cleanse(bytes.bytes.data(), bytes.bytes.size());
      // Passing true turns a missing item into an empty optional, which gets its own error below
      // instead of the general keychain one.
      auto again = check_key_length(read_store_key(*keychain_), true);
      if (!again) {
        return again.error();
      }
      if (!again->has_value()) {
        return fail("Keychain key disappeared");
      }
      bytes.bytes = std::move(**again);
    }
  }
  auto key = Aes256Gcm::make(bytes.bytes);
  if (!key) {
    return fail("bad key");
  }
  // Set only on success, so after a failure the next call asks the keychain again.
  key_ = std::make_shared<const Aes256Gcm>(std::move(*key));
  return key_;
}

Result<std::vector<std::uint8_t>> KeychainSealer::seal(std::span<const std::uint8_t> plaintext) {
  auto key = store_key(true);
  if (!key) {
    return key.error();
  }
  return seal_blob(**key, plaintext);
}

Result<std::vector<std::uint8_t>, UnsealError> KeychainSealer::unseal(std::span<const std::uint8_t> blob) {
  // A blob that cannot be ours is refused before the keychain is asked at all.
  if (blob.size() < header_size || !has_magic(blob)) {
    return not_sealed(keychain_->place());
  }
  // No key is created here, since a new one could not open a blob that already exists.
  auto key = store_key(false);
  if (!key) {
    // Reported apart from not_sealed, so the caller can tell a key that could not be had from a
    // blob that does not open.
    return fail_with(UnsealError{UnsealFault::key_unavailable, key.error().text});
  }
  if (auto opened = unseal_blob(**key, blob)) {
    return std::move(*opened);
  }
  return not_sealed(keychain_->place());
}

FixedKeySealer::FixedKeySealer(std::span<const std::uint8_t> key) {
  auto made = Aes256Gcm::make(key);
  if (!made) {
    fault("FixedKeySealer needs a 32-byte key");
  }
  key_ = std::make_shared<const Aes256Gcm>(std::move(*made));
}

// The temporary lives until the delegated constructor returns, so the span stays valid while the
// key is made, and the raw bytes are wiped afterwards.
FixedKeySealer::FixedKeySealer() : FixedKeySealer(WipedBytes{random_vector(32)}.bytes) {}

Result<std::vector<std::uint8_t>> FixedKeySealer::seal(std::span<const std::uint8_t> plaintext) {
  return seal_blob(*key_, plaintext);
}

Result<std::vector<std::uint8_t>, UnsealError> FixedKeySealer::unseal(std::span<const std::uint8_t> blob) {
  if (auto opened = unseal_blob(*key_, blob)) {
    return std::move(*opened);
  }
  return not_sealed(key_place);
}

}  // namespace ov
