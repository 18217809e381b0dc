/*
 * Checks the broadcast channel through its sequence numbers: what a receiver gets depends on where
 * it subscribed and how far it fell behind. The first three tests call send() and take() on one
 * thread, so the results are exact. The rest add coroutines, plain threads, the close and time
 * limits.
 */
#include "async/broadcast.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "async/test_run.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
  Broadcast<int> events(64);
  auto rx = events.subscribe();
  // 70 sends into 64 places evict 0 to 5, so the oldest held sequence is 6 while the receiver
  // stands at 0. The first take() reports 6 - 0 = 6 and moves it to 6.
  for (int i = 0; i < 70; ++i)
    EXPECT_EQ(events.send(i), 1u);
  EXPECT_EQ(rx.position(), 0u);
  auto lag = rx.take();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error(), (RecvError{RecvCode::lagged, 6}));
  EXPECT_EQ(rx.position(), 6u);  // the lost ones count as passed
  // Then the oldest value still held, and the rest in order.
  for (int i = 6; i < 70; ++i) {
    auto r = rx.take();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(*r, i);
  }
  EXPECT_EQ(rx.take().error().code, RecvCode::empty);
  // Caught up: the receiver's position is what was sent; a new one starts there.
  EXPECT_EQ(rx.position(), events.sent());
  EXPECT_EQ(events.sent(), 70u);
  EXPECT_EQ(events.subscribe().position(), 70u);
}

TEST(Broadcast, ExactlyCapacityBehindLosesNothing) {
  Broadcast<int> events(64);
  auto rx = events.subscribe();
  // Eviction needs a size above the capacity, so the 64th value still fits; a 65th would make this
  // take a lag of 1.
  for (int i = 0; i < 64; ++i)
    events.send(i);
  auto r = rx.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
}

TEST(Broadcast, EachReceiverGetsEveryValueSentAfterItSubscribed) {
  Broadcast<std::string> events(64);
  // A dropped value uses no sequence number: early starts at 0, late at 1.
  EXPECT_EQ(events.send("nobody"), 0u);  // dropped
  auto early = events.subscribe();
  events.send("a");
  auto late = events.subscribe();
  events.send("b");
  EXPECT_EQ(*early.take(), "a");
  EXPECT_EQ(*early.take(), "b");
  EXPECT_EQ(*late.take(), "b");
  EXPECT_FALSE(late.ready());
}

TEST(Broadcast, ClosedOnceEverySenderIsGoneAndDrained) {
  asio::io_context io;
  std::optional<Broadcast<int>> events(std::in_place, 64);
  auto copy = std::make_optional(*events);
  auto rx = events->subscribe();
  events->send(1);
  events.reset();
  // The copy keeps the sender count at 1. take() looks for held values before that count, so 1 and
  // 2 come out ahead of closed.
  copy->send(2);
  std::thread dropper([&copy] { copy.reset(); });
  dropper.join();
  EXPECT_EQ(*testing::run_coroutine(io, rx.receive()), 1);
  EXPECT_EQ(*testing::run_coroutine(io, rx.receive()), 2);
  auto r = testing::run_coroutine(io, rx.receive());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::closed);
}

TEST(Broadcast, CoroutineReceivesFromPlainThreadInOrder) {
  asio::io_context io;
  Broadcast<int> events(64);
  auto rx = events.subscribe();
  constexpr int total = 20000;
  std::thread sender([events] {
    for (int i = 0; i < total; ++i)
      events.send(i);
  });
  std::uint64_t received = 0;
  std::uint64_t missed = 0;
  int last = -1;
  testing::run_coroutine(io, [&]() -> asio::awaitable<void> {
    // The loop ends however far the receiver lags, because the newest value, 19999, stays held
    // until it is taken.
    while (last < total - 1) {
      auto r = co_await rx.receive();
      if (r) {
        EXPECT_GT(*r, last);
        last = *r;
        ++received;
      } else if (r.error().code == RecvCode::lagged) {
        missed += r.error().missed;
      } else {
        ADD_FAILURE() << "unexpected receive error";
        break;
      }
    }
  }());
  sender.join();
  EXPECT_EQ(received + missed, static_cast<std::uint64_t>(total));
}

TEST(Broadcast, PlainThreadWaitTimesOut) {
  Broadcast<int> events(4);
  auto rx = events.subscribe();
  auto r = rx.wait_for(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::timeout);
  std::thread sender([events] { events.send(5); });
  auto v = rx.wait_for(10s);
  sender.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 5);
}

}  // namespace
}  // namespace ov
