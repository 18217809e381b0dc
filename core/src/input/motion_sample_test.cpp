/*
 * Pins down how a decrypted block of motion bodies becomes numbered samples, and how one sample is
 * read from a frame payload. The block tests build their input with one helper, a count byte
 * followed by five-byte bodies, and compare either the sequence numbers or the body bytes of the
 * result. Input that does not fit the layout must give an empty result.
 */
#include "input/motion_sample.h"

#include <gtest/gtest.h>

namespace ov::input {
namespace {

// The count byte and the real number of bodies are separate arguments, so a test can make them
// disagree. Byte k of body i is 10 * i + k, so body 1 is 10 to 14 and shows where it came from.
std::vector<std::uint8_t> plaintext(std::uint8_t count, std::size_t bodies) {
  std::vector<std::uint8_t> p = {count};
  for (std::size_t i = 0; i < bodies; ++i) {
    for (int k = 0; k < 5; ++k)
      p.push_back(static_cast<std::uint8_t>(10 * i + k));
  }
  return p;
}

std::vector<std::uint64_t> sequences(const MotionSamples& samples) {
  std::vector<std::uint64_t> out;
  for (const auto& s : samples)
    out.push_back(s.sequence);
  return out;
}

TEST(ReadMotionSamples, OldestFirstAndNothingAtOrBelowZero) {
  struct Case {
    std::uint64_t s;
    std::uint8_t c;
    std::vector<std::uint64_t> expected;
  };
  // The given sequence belongs to the newest sample and the others count down from it. With 1 and
  // three bodies the numbers would be 1, 0 and -1, so only 1 remains. The last row reaches the top
  // of the 64-bit range.
  const Case cases[] = {{100, 3, {98, 99, 100}},
                        {1, 3, {1}},
                        {0, 3, {}},
                        {2, 1, {2}},
                        {UINT64_MAX, 2, {UINT64_MAX - 1, UINT64_MAX}}};
  for (const Case& c : cases) {
    EXPECT_EQ(sequences(read_motion_samples(c.s, plaintext(c.c, c.c))), c.expected) << c.s;
  }
}

TEST(ReadMotionSamples, TheNewestBodyIsFirstInThePlaintext) {
  auto samples = read_motion_samples(100, plaintext(2, 2));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].body, (std::array<std::uint8_t, 5>{0, 1, 2, 3, 4}));
  EXPECT_EQ(samples[0].body, (std::array<std::uint8_t, 5>{10, 11, 12, 13, 14}));
}

TEST(ReadMotionSamples, ChecksTheCountAndLengthItself) {
  // Sequence 10 leaves even nine samples above zero (2 to 10), so an empty result here comes from
  // the count or the length. Eight bodies are taken, nine are not.
  EXPECT_TRUE(read_motion_samples(10, plaintext(0, 0)).empty());
  EXPECT_TRUE(read_motion_samples(10, plaintext(9, 9)).empty());
  EXPECT_TRUE(read_motion_samples(10, plaintext(2, 1)).empty());
  EXPECT_TRUE(read_motion_samples(10, plaintext(1, 2)).empty());
  EXPECT_TRUE(read_motion_samples(10, {}).empty());
  EXPECT_EQ(read_motion_samples(10, plaintext(8, 8)).size(), 8u);
}

TEST(ReadFrameMotionSample, BigEndianSequenceThenBody) {
  const std::vector<std::uint8_t> payload = {0, 0, 0, 0, 0, 0, 1, 2, 1, 0xFF, 2, 0, 0};
  auto s = read_frame_motion_sample(payload);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sequence, 0x0102u);
  EXPECT_EQ(s->body, (std::array<std::uint8_t, 5>{1, 0xFF, 2, 0, 0}));
  // The payload needs 8 sequence bytes and 5 body bytes, so 12 are one too few.
  EXPECT_FALSE(read_frame_motion_sample(std::span(payload).first(12)));
}

}  // namespace
}  // namespace ov::input
