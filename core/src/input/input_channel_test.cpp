#include "input/input_channel.h"

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace ov::input {
namespace {

InputAction report() {
  return HidReport{{2, 0, 1, 0, 0, 0}};
}
InputAction udp_motion() {
  return Motion{false, {MotionSample{1, {}}}};
}

TEST(InputChannel, The256thInFlightMessageOfASessionIsRefused) {
  auto [tx, rx] = make_input_channel();
  auto counter = make_input_counter(1);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(tx.send_session_input(counter, report()), SendResult::sent);
  EXPECT_EQ(tx.send_session_input(counter, report()), SendResult::over_limit);
  EXPECT_EQ(counter->in_flight.load(), 256u);
  // Another session is not affected.
  EXPECT_EQ(tx.send_session_input(make_input_counter(2), report()), SendResult::sent);
}

TEST(InputChannel, UdpMotionStopsAt128WhileSessionFramesStillGoThrough) {
  auto [tx, rx] = make_input_channel();
  auto counter = make_input_counter(1);
  for (int i = 0; i < 127; ++i)
    ASSERT_EQ(tx.send_session_input(counter, report()), SendResult::sent);
  EXPECT_EQ(tx.send_session_input(counter, udp_motion(), kUdpMotionLimit), SendResult::sent);
  EXPECT_EQ(tx.send_session_input(counter, udp_motion(), kUdpMotionLimit), SendResult::over_limit);
  EXPECT_EQ(counter->in_flight.load(), 128u);
  EXPECT_EQ(tx.send_session_input(counter, report()), SendResult::sent);
  EXPECT_EQ(counter->in_flight.load(), 129u);
}

TEST(InputChannel, MessagesArriveInOrderWithTheirCounter) {
  auto [tx, rx] = make_input_channel();
  auto counter = make_input_counter(7);
  ASSERT_EQ(tx.send_session_input(counter, Text{"a"}), SendResult::sent);
  ASSERT_TRUE(tx.send_session_closed(7));
  auto first = rx.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->counter, counter);
  EXPECT_EQ(std::get<Text>(first->action).text, "a");
  auto second = rx.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->counter, nullptr);
  EXPECT_EQ(std::get<SessionClosed>(second->action).session_id, 7u);
}

TEST(InputChannel, ReceiveReportsClosedOnlyAfterTheLastSenderAndTheLastMessage) {
  auto [tx_pair, rx] = make_input_channel();
  auto tx = std::make_unique<InputSender>(std::move(tx_pair));
  auto clone = std::make_unique<InputSender>(*tx);
  ASSERT_TRUE(tx->send_session_closed(1));
  ASSERT_TRUE(clone->send_session_closed(2));
  auto waiter = std::async(std::launch::async, [&rx] {
    int n = 0;
    while (rx.receive())
      ++n;
    return n;
  });
  tx.reset();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clone.reset();
  EXPECT_EQ(waiter.get(), 2);
}

TEST(InputChannel, SendsFailOnceTheReceiverIsGoneAndQueuedFlushesSeeTheirSenderDropped) {
  auto [tx, rx_pair] = make_input_channel();
  auto rx = std::make_unique<InputReceiver>(std::move(rx_pair));
  auto [reply, answer] = make_oneshot<Unit>();
  ASSERT_TRUE(tx.send_flush(std::move(reply)));
  rx.reset();
  auto r = answer.wait_for(std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::closed);

  auto counter = make_input_counter(1);
  EXPECT_EQ(tx.send_session_input(counter, report()), SendResult::closed);
  EXPECT_EQ(counter->in_flight.load(), 1u);  // nothing will take it off any more
  EXPECT_FALSE(tx.send_session_closed(1));
}

TEST(InputChannel, SendingFromManyThreadsLosesNothing) {
  auto [tx, rx] = make_input_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx, t] {
      auto counter = make_input_counter(static_cast<std::uint64_t>(t));
      for (int i = 0; i < 200; ++i)
        (void)tx.send_session_input(counter, report());
    });
  }
  for (auto& t : threads)
    t.join();
  int n = 0;
  while (rx.try_receive())
    ++n;
  EXPECT_EQ(n, 800);
}

// The receiver sleeps and wakes between the senders' bursts; each sender's messages arrive in
// its order, none lost, and the end comes only after the last one.
TEST(InputChannel, AReceiverThatSleepsBetweenBurstsGetsEverythingInOrder) {
  constexpr int kSenders = 4, kBursts = 30, kBurst = 20;
  auto [tx, rx] = make_input_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([tx = tx, t] {
      auto counter = make_input_counter(static_cast<std::uint64_t>(t));
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kBurst; ++i) {
          (void)tx.send(InputMessage{
              HidReport{{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(i)}}, counter});
        }
        // Long enough, now and then, for the receiver to give up spinning and sleep.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3 == 0 ? 300 : 5));
      }
    });
  }
  { auto gone = std::move(tx); }
  std::vector<std::vector<int>> seen(kSenders);
  while (auto m = rx.receive()) {
    const auto& report = std::get<HidReport>(m->action).report;
    seen[m->counter->session_id].push_back(report[0] * kBurst + report[1]);
  }
  for (auto& t : threads)
    t.join();
  for (int t = 0; t < kSenders; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kBursts * kBurst)) << "sender " << t;
    for (int i = 0; i < kBursts * kBurst; ++i)
      ASSERT_EQ(seen[t][i], i) << "sender " << t;
  }
}

// A receiver asleep in receive() wakes for a message from another thread, and for the end of
// the last sender. The receiving thread is detached: a receiver that never wakes fails the
// test instead of hanging it.
TEST(InputChannel, ASleepingReceiverWakesForAMessageAndForTheLastSendersEnd) {
  auto [tx, rx] = make_input_channel();
  auto receiver = std::make_shared<InputReceiver>(std::move(rx));
  auto first = std::make_shared<std::promise<bool>>();
  auto second = std::make_shared<std::promise<bool>>();
  auto first_done = first->get_future();
  auto second_done = second->get_future();
  std::thread([receiver, first, second] {
    first->set_value(receiver->receive().has_value());
    second->set_value(receiver->receive().has_value());
  }).detach();

  // Long past the receiver's spin: it waits on the channel by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(tx.send(InputMessage{report(), nullptr}));
  ASSERT_EQ(first_done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(first_done.get());

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  { InputSender last = std::move(tx); }
  ASSERT_EQ(second_done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(second_done.get());
}

// Each way the input thread takes a message tells the stage observer, the timed wait too (the
// thread waits with a deadline while a key repeats or a text waits for room).
TEST(InputChannel, EveryWayOfTakingAMessageIsObserved) {
  struct Counting final : InputStageObserver {
    int entered_count = 0, queued_count = 0, taken_count = 0;
    void entered() noexcept override { ++entered_count; }
    void queued() noexcept override { ++queued_count; }
    void taken() noexcept override { ++taken_count; }
  } observer;
  auto [tx, rx] = make_input_channel(&observer);
  auto counter = make_input_counter(1);
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(tx.send_session_input(counter, report()), SendResult::sent);
  ASSERT_TRUE(rx.receive());
  ASSERT_TRUE(rx.receive_until(soon));
  ASSERT_TRUE(rx.try_receive());
  EXPECT_FALSE(rx.try_receive());
  EXPECT_EQ(observer.entered_count, 3);
  EXPECT_EQ(observer.queued_count, 3);
  EXPECT_EQ(observer.taken_count, 3);
}

}  // namespace
}  // namespace ov::input
