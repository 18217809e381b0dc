// AES-256-GCM with one key, made once and used for many messages.
//
// The motion channel opens many datagrams a second under one session key, so the key schedule
// and the cipher are set up once in `make`; a call only sets the nonce. Calls may come from
// several threads at once: one thread uses the prepared context, the others run on a context
// of their own for that call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace ov {

class Aes256Gcm {
 public:
  static constexpr std::size_t key_size = 32;
  static constexpr std::size_t nonce_size = 12;
  static constexpr std::size_t tag_size = 16;

  // Error "bad key" when `key` is not 32 bytes or the cipher refuses it.
  [[nodiscard]] static Result<Aes256Gcm> make(std::span<const std::uint8_t> key);

  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
  ~Aes256Gcm();  // wipes the key

  // The ciphertext followed by the 16-byte tag. Error "seal failed".
  [[nodiscard]] Result<std::vector<std::uint8_t>> seal(
      std::span<const std::uint8_t, nonce_size> nonce, std::span<const std::uint8_t> aad,
      std::span<const std::uint8_t> plaintext) const;

  // The plaintext of `ciphertext_and_tag`. Error "open failed" when the input is shorter than a
  // tag or the tag does not match (the tag is checked in constant time and the partial
  // plaintext is wiped before it is freed).
  [[nodiscard]] Result<std::vector<std::uint8_t>> open(
      std::span<const std::uint8_t, nonce_size> nonce, std::span<const std::uint8_t> aad,
      std::span<const std::uint8_t> ciphertext_and_tag) const;

  // `open` into the caller's buffer, which must be exactly as long as the ciphertext: for
  // callers that open many small messages and would otherwise allocate for each. On failure
  // `plaintext` is wiped. Error "open failed".
  [[nodiscard]] Status open_into(std::span<const std::uint8_t, nonce_size> nonce,
                                 std::span<const std::uint8_t> aad,
                                 std::span<const std::uint8_t> ciphertext_and_tag,
                                 std::span<std::uint8_t> plaintext) const;

 private:
  struct State;
  explicit Aes256Gcm(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ov
