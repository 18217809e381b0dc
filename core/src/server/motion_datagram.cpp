/*
 * Recognises, opens and seals motion datagrams, keeping no state between calls. A receiver checks
 * the magic and the length, reads the sid to find the session's key, and then opens the datagram
 * with that key. The sid reader checks no length itself, so the length check has to come first.
 * Opening and sealing derive the nonce from the same header bytes, so the two sides agree on it.
 */
#include "server/motion_datagram.h"

#include <algorithm>
#include <cstring>

namespace ov {
namespace {

std::array<std::uint8_t, 12> motion_nonce(std::span<const std::uint8_t> datagram) {
  std::array<std::uint8_t, 12> nonce{};
  std::copy(datagram.begin() + 12, datagram.begin() + 20, nonce.begin() + 4);
  return nonce;
}

}  // namespace

bool has_motion_magic(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= 4 && std::memcmp(datagram.data(), motion_magic.data(), 4) == 0;
}

bool is_motion_datagram_length(std::size_t length) {
  // One sample takes 20 header, 1 count, 5 body and 16 tag bytes, 42 in all; eight samples take
  // 77.
  return length >= 42 && length <= 77 && (length - 42) % 5 == 0;
}

MotionSid motion_datagram_sid(std::span<const std::uint8_t> datagram) {
  MotionSid sid{};
  std::copy(datagram.begin() + 4, datagram.begin() + 12, sid.begin());
  return sid;
}

std::optional<OpenedMotion> open_motion_datagram(std::span<const std::uint8_t> datagram,
                                                 const Aes256Gcm& key) {
  if (!is_motion_datagram_length(datagram.size()))
    return std::nullopt;
  auto nonce = motion_nonce(datagram);
  OpenedMotion opened;
  // The length check keeps this from wrapping: 42 bytes leave 6, and 77 leave 41, which exactly
  // fills the array.
  opened.size = datagram.size() - motion_header_size - Aes256Gcm::tag_size;
  if (!key.open_into(nonce, datagram.first(motion_header_size),
                     datagram.subspan(motion_header_size),
                     std::span(opened.bytes).first(opened.size))) {
    return std::nullopt;
  }
  std::size_t count = opened.bytes[0];
  // 37 is header, count byte and tag together, so a count of 2 needs 47 bytes.
  if (count < 1 || count > 8 || datagram.size() != 37 + 5 * count)
    return std::nullopt;
  for (std::size_t i = 12; i < 20; ++i)
    opened.sequence = (opened.sequence << 8) | datagram[i];
  return opened;
}

std::vector<std::uint8_t> seal_motion_datagram(
    const Aes256Gcm& key, const MotionSid& sid, std::uint64_t sequence,
    std::span<const std::array<std::uint8_t, 5>> bodies) {
  std::vector<std::uint8_t> out(motion_magic.begin(), motion_magic.end());
  out.insert(out.end(), sid.begin(), sid.end());
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  std::vector<std::uint8_t> plaintext{static_cast<std::uint8_t>(bodies.size())};
  for (const auto& body : bodies)
    plaintext.insert(plaintext.end(), body.begin(), body.end());
  // At this point `out` holds just the 20 header bytes, which serve as nonce source and associated
  // data.
  auto nonce = motion_nonce(out);
  auto sealed = key.seal(nonce, std::span(out).first(motion_header_size), plaintext);
  if (sealed)
    out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

}  // namespace ov
