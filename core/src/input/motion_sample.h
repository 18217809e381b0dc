// Motion samples: mouse report bodies with a sequence number, sent by a phone over TCP (one
// per session frame) and UDP (up to eight per encrypted datagram). The input thread applies
// each sequence once, whichever path brought it first.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace ov::input {

struct MotionSample {
  std::uint64_t sequence = 0;
  // A mouse report body: buttons, dx, dy, wheel, pan (the last four signed).
  std::array<std::uint8_t, 5> body{};
  friend bool operator==(const MotionSample&, const MotionSample&) = default;
};

inline constexpr std::size_t kMaxSamplesPerDatagram = 8;

// The samples of one datagram or frame, held in place: motion arrives up to hundreds of times
// a second and crosses to the input thread, which should not cost a heap block each time.
class MotionSamples {
 public:
  MotionSamples() = default;
  // At most kMaxSamplesPerDatagram samples.
  MotionSamples(std::initializer_list<MotionSample> samples);

  // Precondition: size() < kMaxSamplesPerDatagram.
  void push_back(const MotionSample& sample);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MotionSample& operator[](std::size_t i) const { return items_[i]; }
  const MotionSample& back() const { return items_[size_ - 1]; }
  const MotionSample* begin() const { return items_.data(); }
  const MotionSample* end() const { return items_.data() + size_; }

  friend bool operator==(const MotionSamples& a, const MotionSamples& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<MotionSample, kMaxSamplesPerDatagram> items_{};
  std::size_t size_ = 0;
};

// The samples of one decrypted motion datagram with sequence `sequence`, oldest first. The
// plaintext is a count c (1 to 8) and c bodies, the newest first; body i has the sequence
// `sequence` - i, and a body whose sequence would be 0 or less is left out. A plaintext whose
// count or length is off yields no samples.
MotionSamples read_motion_samples(std::uint64_t sequence, std::span<const std::uint8_t> plaintext);

// The one sample of a session frame: an 8-byte big-endian sequence and the 5 body bytes.
// Another length yields none.
std::optional<MotionSample> read_frame_motion_sample(std::span<const std::uint8_t> payload);

}  // namespace ov::input
