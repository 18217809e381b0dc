// Sealing of the saved files ("phones.bin", "identity.bin") with a key that lives outside them.
//
// A sealed blob is the 4-byte magic "OVK1", a 12-byte random nonce, the AES-256-GCM ciphertext
// and its 16-byte tag, with the magic as associated data: 32 bytes longer than its plaintext.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/aes_gcm.h"
#include "ports/keychain.h"

namespace ov {

// Why a blob was not unsealed.
enum class UnsealFault {
  // Too short, wrong magic, or a tag that does not match (another key, or a damaged file).
  not_sealed,
  // The store key could not be had (the keychain refused or failed); the blob may be fine.
  key_unavailable,
};

struct UnsealError {
  UnsealFault fault = UnsealFault::not_sealed;
  std::string text;
  friend bool operator==(const UnsealError&, const UnsealError&) = default;
};

// What a refused blob reports, naming where the key it needs is kept (`key_place`).
[[nodiscard]] std::string not_sealed_text(std::string_view key_place);

// Seals and unseals whole files. Callable from any thread.
class KeySealer {
 public:
  virtual ~KeySealer() = default;
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> seal(
      std::span<const std::uint8_t> plaintext) = 0;
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>, UnsealError> unseal(
      std::span<const std::uint8_t> blob) = 0;
};

// The store key is a 32-byte generic password in the user's keychain (service
// "app.orvanel.desktop", account "store-key"), made on the first seal and never deleted.
// It is loaded at most once and kept for the life of the object; later changes of the item
// are not seen. Unsealing never makes a key. A refused blob's text names the keychain's place
// (`Keychain::place`).
class KeychainSealer final : public KeySealer {
 public:
  static constexpr std::string_view service = "app.orvanel.desktop";
  static constexpr std::string_view account = "store-key";

  explicit KeychainSealer(std::shared_ptr<keychain::Keychain> keychain);

  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override;
  Result<std::vector<std::uint8_t>, UnsealError> unseal(std::span<const std::uint8_t> blob) override;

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
  Result<std::vector<std::uint8_t>, UnsealError> unseal(std::span<const std::uint8_t> blob) override;

  // Where a refused blob's text says the key is kept.
  static constexpr std::string_view key_place = "this program's memory";

 private:
  std::shared_ptr<const Aes256Gcm> key_;
};

// The blob format on its own, for any key. Unsealing answers none for a blob that was not
// sealed with this key.
[[nodiscard]] Result<std::vector<std::uint8_t>> seal_blob(const Aes256Gcm& key,
                                                          std::span<const std::uint8_t> plaintext);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> unseal_blob(const Aes256Gcm& key,
                                                                   std::span<const std::uint8_t> blob);

}  // namespace ov
