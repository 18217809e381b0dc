// Motion samples: mouse report bodies with a sequence number, sent by a phone over TCP (one
// per session frame) and UDP (up to eight per encrypted datagram). The input thread applies
// each sequence once, whichever path brought it first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ov::input {

struct MotionSample {
  std::uint64_t sequence = 0;
  // A mouse report body: buttons, dx, dy, wheel, pan (the last four signed).
  std::array<std::uint8_t, 5> body{};
  friend bool operator==(const MotionSample&, const MotionSample&) = default;
};

inline constexpr std::size_t kMaxSamplesPerDatagram = 8;

// The samples of one decrypted motion datagram with sequence `sequence`, oldest first. The
// plaintext is a count c (1 to 8) and c bodies, the newest first; body i has the sequence
// `sequence` - i, and a body whose sequence would be 0 or less is left out. A plaintext whose
// count or length is off yields no samples.
std::vector<MotionSample> read_motion_samples(std::uint64_t sequence,
                                              std::span<const std::uint8_t> plaintext);

// The one sample of a session frame: an 8-byte big-endian sequence and the 5 body bytes.
// Another length yields none.
std::optional<MotionSample> read_frame_motion_sample(std::span<const std::uint8_t> payload);

}  // namespace ov::input
