/*
 * Drives the pairing window and the back-off table through made-up instants, so no test has to
 * wait for real time. The window tests share a fixture whose sink turns each note into a short
 * string and appends it to a list; comparing that list checks both which notes were sent and their
 * order. Tests often clear the list after their set-up, so that only the notes of the step under
 * test remain.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pairing/backoff.h"
#include "pairing/pairing_window.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

// The visitor needs an overload for each alternative of PairingNote; one added without an overload
// here stops this from compiling.
std::string describe(const PairingNote& note) {
  struct {
    std::string operator()(const PairingOpenedNote&) { return "opened"; }
    std::string operator()(const PairingChangedNote&) { return "changed"; }
    std::string operator()(const PairingResultNote& r) {
      return "result:" + r.result + (r.method ? ":" + *r.method : "");
    }
    std::string operator()(const SasWithdrawnNote& w) {
      return "withdrawn:" + std::to_string(w.request_id);
    }
  } visitor;
  return std::visit(visitor, note);
}

class PairingWindowTest : public ::testing::Test {
 protected:
  Instant now = Instant{} + 1000s;
  PairingWindow window;
  std::vector<std::string> notes;
  // Captures the fixture, so every operation given this sink adds to the same list in the order of
  // its notes.
  PairingSink sink = [this](PairingNote n) { notes.push_back(describe(n)); };
};

TEST_F(PairingWindowTest, OpeningTwiceKeepsTheDeadlineAndPublishesOnce) {
  window.open(now, false, false, sink);
  auto deadline = window.deadline;
  auto secret = window.secret;
  // Ten seconds in, the deadline still lies ahead, so open returns before it draws a secret or
  // sends a note.
  window.open(now + 10s, false, false, sink);
  EXPECT_EQ(window.deadline, deadline);
  EXPECT_EQ(window.secret, secret);
  EXPECT_EQ(notes, (std::vector<std::string>{"opened", "changed"}));
}

TEST_F(PairingWindowTest, ReopeningAfterTheDeadlineEndsTheOldWindowFirst) {
  window.open(now, false, false, sink);
  auto generation = window.generation;
  notes.clear();
  // Exactly 300 s later counts as expired, because a window is open only while its deadline is
  // strictly later than now.
  window.open(now + 300s, false, false, sink);
  EXPECT_EQ(notes, (std::vector<std::string>{"result:expired", "changed", "opened", "changed"}));
  // One step comes from ending the old window and one from opening the new.
  EXPECT_EQ(window.generation, generation + 2);
  EXPECT_TRUE(window.is_open(now + 300s));
}

TEST_F(PairingWindowTest, NotOpenedWhileBlockedOrFinishing) {
  window.open(now, false, true, sink);
  EXPECT_FALSE(window.deadline);
  // Set by hand to stand for a pairing between finish and end_finishing.
  window.finishing = 1;
  window.open(now, false, false, sink);
  EXPECT_FALSE(window.deadline);
  EXPECT_TRUE(notes.empty());
}

TEST_F(PairingWindowTest, CloseAndCheckEndExpiredWindows) {
  window.open(now, false, false, sink);
  notes.clear();
  EXPECT_TRUE(window.check_open(now + 299s, sink));
  EXPECT_FALSE(window.check_open(now + 300s, sink));
  EXPECT_EQ(notes, (std::vector<std::string>{"result:expired", "changed"}));
  notes.clear();
  window.close(now, sink);  // nothing to close
  EXPECT_TRUE(notes.empty());
  window.open(now, false, false, sink);
  notes.clear();
  window.close(now + 1s, sink);
  EXPECT_EQ(notes, (std::vector<std::string>{"result:closed", "changed"}));
}

TEST_F(PairingWindowTest, SecondsLeftRoundDown) {
  window.open(now, false, false, sink);
  auto [open, left] = window.seconds_left(now + 400ms);
  EXPECT_TRUE(open);
  // 299.6 s remain, and the cast to whole seconds cuts the fraction.
  EXPECT_EQ(left, 299u);
  EXPECT_EQ(window.seconds_left(now + 300s), (std::pair<bool, std::uint64_t>{false, 0}));
}

TEST_F(PairingWindowTest, PerAddressAndWindowLimits) {
  window.open(now, false, false, sink);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(window.count_attempt(ip("10.0.0.1")), std::nullopt);
  // The refused fourth try is not counted, so the window's total stays at 3 and the next address
  // brings it to 4.
  EXPECT_EQ(window.count_attempt(ip("10.0.0.1")), "rate_limited");
  EXPECT_EQ(window.count_attempt(ip("10.0.0.2")), std::nullopt);
  for (int i = 4; i < 10; ++i) {
    auto address = asio::ip::address_v4(0x0a000100u + static_cast<unsigned>(i));
    EXPECT_EQ(window.count_attempt(address), std::nullopt);
  }
  EXPECT_EQ(window.attempts, 10u);
  // This address has made no attempt yet; the refusal comes from the window's total, which is
  // checked first.
  EXPECT_EQ(window.count_attempt(ip("10.0.9.9")), "pairing_limit");
}

TEST_F(PairingWindowTest, LimitEndsTheWindowWithTheLastReleaseOnly) {
  window.open(now, false, false, sink);
  auto generation = window.generation;
  for (int i = 0; i < 10; ++i) {
    auto address = asio::ip::address_v4(0x0a000100u + static_cast<unsigned>(i));
    ASSERT_EQ(window.count_attempt(address), std::nullopt);
  }
  // Eight of ten releases leave two attempts in flight, so the window must still be open.
  for (int i = 0; i < 8; ++i)
    window.release_attempt(generation, now, sink);
  notes.clear();
  // A refused attempt does not raise attempts_in_flight, so the two releases below are still
  // enough to end the window.
  EXPECT_EQ(window.count_attempt(ip("10.1.1.1")), "pairing_limit");
  window.release_attempt(generation, now, sink);
  EXPECT_TRUE(window.is_open(now));
  window.release_attempt(generation, now, sink);
  EXPECT_FALSE(window.deadline);
  EXPECT_TRUE(window.closed_by_limit);
  EXPECT_EQ(notes, (std::vector<std::string>{"result:limit", "changed"}));

  notes.clear();
  // With only_if_not_limited set, a window that ended by the limit stays closed; the plain open
  // below clears that flag and succeeds.
  window.open(now, true, false, sink);
  EXPECT_FALSE(window.deadline);
  window.open(now, false, false, sink);
  EXPECT_TRUE(window.is_open(now));
  EXPECT_FALSE(window.closed_by_limit);
}

TEST_F(PairingWindowTest, ReleasingAnOldWindowsAttemptChangesNothing) {
  window.open(now, false, false, sink);
  auto old_generation = window.generation;
  ASSERT_EQ(window.count_attempt(ip("10.0.0.1")), std::nullopt);
  window.close(now, sink);
  window.open(now, false, false, sink);
  ASSERT_EQ(window.count_attempt(ip("10.0.0.1")), std::nullopt);
  // The first window had generation 1, closing made it 2 and reopening 3, so this late release
  // must not touch the new window's counters.
  window.release_attempt(old_generation, now, sink);
  EXPECT_EQ(window.attempts_in_flight, 1u);
  EXPECT_EQ(window.attempts, 1u);
}

TEST_F(PairingWindowTest, FinishPublishesNothingUntilTheGuardEnds) {
  window.open(now, false, false, sink);
  auto [sender, receiver] = make_oneshot<bool>();
  // A waiting code makes finish answer it with false and send the withdrawn note, the only note
  // expected from that call.
  window.pending_sas = PendingSas{7, std::move(sender)};
  notes.clear();
  window.finish(sink);
  EXPECT_EQ(notes, (std::vector<std::string>{"withdrawn:7"}));
  EXPECT_FALSE(window.deadline);
  EXPECT_EQ(window.finishing, 1u);
  window.open(now, false, false, sink);
  EXPECT_FALSE(window.deadline);  // not while a pairing is finishing
  window.end_finishing(true, "qr", sink);
  EXPECT_EQ(window.finishing, 0u);
  // The result appears only now, with the method passed to end_finishing.
  EXPECT_EQ(notes.back(), "result:paired:qr");
}

TEST_F(PairingWindowTest, AnsweringAnotherRequestChangesNothing) {
  auto [sender, receiver] = make_oneshot<bool>();
  window.pending_sas = PendingSas{3, std::move(sender)};
  // The id does not match the waiting 3, so the request stays until its own answer arrives.
  window.answer_pending_sas(4, true);
  EXPECT_TRUE(window.pending_sas);
  window.answer_pending_sas(3, true);
  EXPECT_FALSE(window.pending_sas);
}

TEST(BackoffTest, PenaltyDoublesUpToTheCapAndIsForgottenLater) {
  BackoffTable table;
  auto address = ip("192.168.1.5");
  Instant t = Instant{} + 10000s;
  std::vector<long> penalties;
  // The tenth failure reaches the 300 s cap, and two more show that the penalty stays there.
  for (int i = 0; i < 12; ++i) {
    table.record_failure(address, t);
    auto entry = table.entry(address);
    ASSERT_TRUE(entry);
    penalties.push_back(entry->penalty.count());
    EXPECT_TRUE(table.is_blocked(address, t));
    t = entry->blocked_until;  // the next failure right as the block ends
    EXPECT_FALSE(table.is_blocked(address, t));
  }
  EXPECT_EQ(penalties, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));

  // 300 s after the end of its block, a failure of any other address forgets it.
  table.record_failure(ip("192.168.1.6"), t + 299s);
  // Here t is the end of the last block. At t + 299 s the entry has one second left before it is
  // forgotten; at t + 300 s the strict comparison drops it.
  EXPECT_TRUE(table.entry(address));
  table.record_failure(ip("192.168.1.6"), t + 300s);
  EXPECT_FALSE(table.entry(address));
  table.record_failure(address, t + 300s);
  EXPECT_EQ(table.entry(address)->penalty, 1s);
}

TEST(BackoffTest, FullTableDropsTheEarliestBlock) {
  BackoffTable table;
  Instant t = Instant{} + 10000s;
  for (unsigned i = 0; i < BackoffTable::max_entries; ++i) {
    table.record_failure(asio::ip::address_v4(0x0a000000u + i), t + std::chrono::milliseconds(i));
  }
  ASSERT_EQ(table.size(), BackoffTable::max_entries);
  // The new block ends at t + 3 s, later than all the others, so the entry dropped is the first
  // one stored and not this one.
  table.record_failure(ip("172.16.0.1"), t + 2s);
  EXPECT_EQ(table.size(), BackoffTable::max_entries);
  EXPECT_FALSE(table.entry(asio::ip::address_v4(0x0a000000u)));
  EXPECT_TRUE(table.entry(asio::ip::address_v4(0x0a000001u)));
  table.clear_failures(ip("172.16.0.1"));
  EXPECT_FALSE(table.entry(ip("172.16.0.1")));
}

}  // namespace
}  // namespace ov
