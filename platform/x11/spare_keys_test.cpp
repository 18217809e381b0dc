// The lending rules of the spare key codes, on a clock the test moves.
#include "x11/spare_keys.h"

#include <gtest/gtest.h>

namespace ov::x11 {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long kA = 0x6c1, kB = 0x6c2, kC = 0x6c3, kD = 0x6c4;

class SpareSlotsTest : public ::testing::Test {
 protected:
  SpareSlotsTest() { slots_.refresh({250, 249, 248}, [](std::uint8_t, unsigned long) { return false; }); }

  SteadyTime now_ = SteadyTime{} + 1h;
  SpareSlots slots_{[this] { return now_; }};
};

// More symbols than codes: the fourth finds every code young and waits for the oldest, which is
// the one whose key event the server had first; a code used again since is younger again.
TEST_F(SpareSlotsTest, AYoungCodeIsNeverTakenAndTheOldestIsTakenOnceItsGraceHasPassed) {
  const SteadyTime start = now_;
  for (unsigned long symbol : {kA, kB, kC}) {
    const auto code = slots_.claimable();
    ASSERT_TRUE(code);
    slots_.bind(*code, symbol);
    now_ += 100ms;
  }
  EXPECT_EQ(slots_.code_of(kA), 250);
  EXPECT_EQ(slots_.code_of(kC), 248);
  EXPECT_EQ(slots_.claimable(), std::nullopt);
  EXPECT_EQ(slots_.free_at(), start + SpareSlots::kGrace);

  now_ += 50ms;
  slots_.used(250);  // A typed again: B is now the oldest
  EXPECT_EQ(slots_.free_at(), start + 100ms + SpareSlots::kGrace);
  now_ = *slots_.free_at() - 1ms;
  EXPECT_EQ(slots_.claimable(), std::nullopt);
  now_ += 1ms;
  EXPECT_EQ(slots_.claimable(), 249);
  slots_.bind(249, kD);
  EXPECT_EQ(slots_.code_of(kB), std::nullopt);
  EXPECT_EQ(slots_.code_of(kD), 249);
  // C is next, then A, whose grace started again at its second use.
  EXPECT_EQ(slots_.claimable(), std::nullopt);
  EXPECT_EQ(slots_.free_at(), start + 200ms + SpareSlots::kGrace);
}

TEST_F(SpareSlotsTest, FreeCodesComeFirstAndWithoutCodesThereIsNothingToWaitFor) {
  EXPECT_EQ(slots_.free_at(), now_);
  slots_.bind(250, kA);
  now_ += 10s;
  EXPECT_EQ(slots_.claimable(), 249);  // a free code before an old one
  EXPECT_EQ(slots_.free_at(), now_);

  SpareSlots none([this] { return now_; });
  EXPECT_EQ(none.claimable(), std::nullopt);
  EXPECT_EQ(none.free_at(), std::nullopt);
}

TEST_F(SpareSlotsTest, OnlyCodesIdleForTheirGraceAndNotHeldAreRestored) {
  slots_.bind(250, kA);
  slots_.bind(249, kB);
  now_ += 1s;
  slots_.bind(248, kC);
  EXPECT_TRUE(slots_.idle({}).empty());
  now_ += 1s;
  EXPECT_EQ(slots_.idle({}), (std::vector<std::uint8_t>{250, 249}));
  EXPECT_EQ(slots_.idle({249}), (std::vector<std::uint8_t>{250}));
  slots_.clear(250);
  EXPECT_EQ(slots_.code_of(kA), std::nullopt);
  EXPECT_EQ(slots_.bound_codes(), (std::vector<std::uint8_t>{249, 248}));
}

// A keyboard map read again keeps the codes still bound as they were left, with their age, and
// frees or drops the others.
TEST_F(SpareSlotsTest, ReadingTheMapAgainKeepsTheCodesStillBoundWithTheirAge) {
  slots_.bind(250, kA);
  slots_.bind(249, kB);
  slots_.refresh({248, 247}, [](std::uint8_t code, unsigned long) { return code == 250; });
  EXPECT_EQ(slots_.codes(), (std::vector<std::uint8_t>{250, 248, 247}));
  EXPECT_EQ(slots_.code_of(kA), 250);
  EXPECT_EQ(slots_.code_of(kB), std::nullopt);
  slots_.bind(248, kB);
  slots_.bind(247, kC);
  EXPECT_EQ(slots_.claimable(), std::nullopt);
  EXPECT_EQ(slots_.free_at(), now_ + SpareSlots::kGrace);
}

}  // namespace
}  // namespace ov::x11
