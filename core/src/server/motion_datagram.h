// Motion datagrams: encrypted batches of up to eight mouse-report samples that a phone with a
// motion channel sends to the UDP port, next to its TLS session.
//
//   "OVM1" | sid (8) | sequence (8, big-endian) | ciphertext (1 + 5 c) | tag (16)
//
// The nonce is four zero bytes and the sequence bytes; the first 20 bytes are the associated
// data, so a changed sid or sequence fails authentication like a changed sample.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/aes_gcm.h"

namespace ov {

inline constexpr std::string_view motion_magic = "OVM1";
inline constexpr std::size_t motion_header_size = 20;

using MotionSid = std::array<std::uint8_t, 8>;

[[nodiscard]] bool has_motion_magic(std::span<const std::uint8_t> datagram);

// 42 + 5 k bytes for k from 0 to 7.
[[nodiscard]] bool is_motion_datagram_length(std::size_t length);

// Bytes 4 to 11 of a datagram that has a valid length.
[[nodiscard]] MotionSid motion_datagram_sid(std::span<const std::uint8_t> datagram);

inline constexpr std::size_t motion_max_plaintext_size = 41;

// Held by value: a datagram is opened for every motion batch, and the UDP service should not
// need the heap for it.
struct OpenedMotion {
  std::uint64_t sequence = 0;  // the newest sample's
  std::array<std::uint8_t, motion_max_plaintext_size> bytes{};
  std::size_t size = 0;

  // The count byte and sample bodies, newest first.
  [[nodiscard]] std::span<const std::uint8_t> plaintext() const {
    return std::span(bytes).first(size);
  }
};

// Authenticates and decrypts a datagram of valid length; none when the tag does not match or
// the count byte does not agree with the length.
[[nodiscard]] std::optional<OpenedMotion> open_motion_datagram(
    std::span<const std::uint8_t> datagram, const Aes256Gcm& key);

// The phone's side, for the simulator and tests: `bodies` newest first, 1 to 8 of them.
[[nodiscard]] std::vector<std::uint8_t> seal_motion_datagram(
    const Aes256Gcm& key, const MotionSid& sid, std::uint64_t sequence,
    std::span<const std::array<std::uint8_t, 5>> bodies);

}  // namespace ov
