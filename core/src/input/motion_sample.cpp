/*
 * Decodes motion samples from datagrams and session frames into fixed storage, giving an empty
 * result for malformed input.
 */
#include "input/motion_sample.h"

#include <algorithm>

#include "common/fault.h"

namespace ov::input {

MotionSamples::MotionSamples(std::initializer_list<MotionSample> samples) {
  for (const auto& s : samples)
    push_back(s);
}

void MotionSamples::push_back(const MotionSample& sample) {
  if (size_ == items_.size())
    fault("more motion samples than a datagram holds");
  items_[size_++] = sample;
}

MotionSamples read_motion_samples(std::uint64_t sequence, std::span<const std::uint8_t> plaintext) {
  MotionSamples out;
  if (plaintext.empty())
    return out;
  const std::size_t count = plaintext[0];
  // A count of 3 needs exactly 16 bytes; a short or overlong plaintext is dropped whole.
  if (count < 1 || count > kMaxSamplesPerDatagram || plaintext.size() != 1 + 5 * count) {
    return out;
  }
  // Walking backwards turns newest-first bodies into oldest-first samples: sequence 10 with three
  // bodies gives 8, 9, 10.
  for (std::size_t i = count; i-- > 0;) {
    // Sequence 2 with three bodies keeps only 1 and 2.
    if (i >= sequence)
      continue;  // its sequence would be 0 or wrap below it
    MotionSample s;
    s.sequence = sequence - i;
    std::copy_n(plaintext.begin() + 1 + 5 * i, 5, s.body.begin());
    out.push_back(s);
  }
  return out;
}

std::optional<MotionSample> read_frame_motion_sample(std::span<const std::uint8_t> payload) {
  if (payload.size() != 13)
    return std::nullopt;
  MotionSample s;
  for (std::size_t i = 0; i < 8; ++i)
    s.sequence = (s.sequence << 8) | payload[i];
  std::copy_n(payload.begin() + 8, 5, s.body.begin());
  return s;
}

}  // namespace ov::input
