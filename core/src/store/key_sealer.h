// Sealing of the saved files ("phones.bin", "identity.bin") with a key that lives outside them.
//
// A sealed blob is the 4-byte magic "OVK1", a 12-byte random nonce, the AES-256-GCM ciphertext
// and its 16-byte tag, with the magic as associated data: 32 bytes longer than its plaintext.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/aes_gcm.h"
#include "keychain/keychain.h"

namespace ov {

// What every refused blob reports: too short, wrong magic, or a tag that does not match
// (another key, or a damaged file). It names where the program's keychain keeps the key.
inline constexpr std::string_view not_sealed_error = "cannot be opened with this computer's store key (kept in ~/.config/app.orvanel.desktop/keychain): it is damaged or was sealed with another key";

// Seals and unseals whole files. Callable from any thread.
class KeySealer {
 public:
  virtual ~KeySealer() = default;
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> seal(
      std::span<const std::uint8_t> plaintext) = 0;
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> unseal(
      std::span<const std::uint8_t> blob) = 0;
};

// The store key is a 32-byte generic password in the user's keychain (service
// "app.orvanel.desktop", account "store-key"), made on the first seal and never deleted.
// It is loaded at most once and kept for the life of the object; later changes of the item
// are not seen. Unsealing never makes a key.
class KeychainSealer final : public KeySealer {
 public:
  static constexpr std::string_view service = "app.orvanel.desktop";
  static constexpr std::string_view account = "store-key";

  explicit KeychainSealer(std::shared_ptr<keychain::Keychain> keychain);

  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override;
  Result<std::vector<std::uint8_t>> unseal(std::span<const std::uint8_t> blob) override;

 private:
  // The key ready for use; with `create`, makes the keychain item when there is none.
  Result<std::shared_ptr<const Aes256Gcm>> store_key(bool create);

  std::shared_ptr<keychain::Keychain> keychain_;
  std::mutex mutex_;  // serialises loading and creating the key
  std::shared_ptr<const Aes256Gcm> key_;
};

// Seals with a key held in memory: for tests, and for tools that must not touch the keychain.
class FixedKeySealer final : public KeySealer {
 public:
  // Refuses (through the fault path) a key that is not 32 bytes.
  explicit FixedKeySealer(std::span<const std::uint8_t> key);
  // A fresh random key.
  FixedKeySealer();

  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override;
  Result<std::vector<std::uint8_t>> unseal(std::span<const std::uint8_t> blob) override;

 private:
  std::shared_ptr<const Aes256Gcm> key_;
};

// The blob format on its own, for any key.
[[nodiscard]] Result<std::vector<std::uint8_t>> seal_blob(const Aes256Gcm& key,
                                                          std::span<const std::uint8_t> plaintext);
[[nodiscard]] Result<std::vector<std::uint8_t>> unseal_blob(const Aes256Gcm& key,
                                                            std::span<const std::uint8_t> blob);

}  // namespace ov
