// The motion-sample readers: the plaintext of a motion datagram (8-byte sequence, then the
// plaintext) and the payload of a motion-sample frame (the whole input).
#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "input/motion_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto sample = ov::input::read_frame_motion_sample(bytes)) {
    FUZZ_CHECK(size == 13);
    FUZZ_CHECK(std::equal(sample->body.begin(), sample->body.end(), data + 8));
  } else {
    FUZZ_CHECK(size != 13);
  }

  if (size < 8)
    return 0;
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < 8; ++i)
    sequence = sequence << 8 | data[i];
  const std::span<const std::uint8_t> plaintext = bytes.subspan(8);
  const auto samples = ov::input::read_motion_samples(sequence, plaintext);

  FUZZ_CHECK(samples.size() <= ov::input::kMaxSamplesPerDatagram);
  if (samples.empty())
    return 0;
  const std::size_t count = plaintext[0];
  FUZZ_CHECK(count >= 1 && count <= 8 && plaintext.size() == 1 + 5 * count);
  FUZZ_CHECK(samples.size() == std::min<std::uint64_t>(count, sequence));
  // Oldest first, one apart, ending at the datagram's own sequence; body i is the i-th newest.
  FUZZ_CHECK(samples.back().sequence == sequence);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const ov::input::MotionSample& s = samples[k];
    FUZZ_CHECK(s.sequence >= 1);
    if (k > 0)
      FUZZ_CHECK(s.sequence == samples[k - 1].sequence + 1);
    const std::uint64_t i = sequence - s.sequence;
    FUZZ_CHECK(std::memcmp(s.body.data(), plaintext.data() + 1 + 5 * i, 5) == 0);
  }
  return 0;
}
