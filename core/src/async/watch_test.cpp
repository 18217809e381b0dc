/*
 * Exercises a watch pair through both ways of receiving: a coroutine awaiting changed() on an
 * io_context, and a plain thread blocking in wait_for(). Where a second thread sets or drops the
 * sender, its order against the receiver's wait is open, so those tests check only what holds
 * either way. Moving an end into a scope-local object drops it at the closing brace.
 */
#include "async/watch.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "async/test_run.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(Watch, SeveralSetsWakeOnceWithTheLastValue) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_FALSE(rx.ready());  // the initial value counts as seen
  EXPECT_TRUE(tx.set(1));
  EXPECT_TRUE(tx.set(2));
  EXPECT_TRUE(tx.set(3));
  // Three sets leave version at 3 and seen at 0; one take copies the value and moves seen to 3, so
  // nothing is left to report.
  auto r = testing::run_coroutine(io, rx.changed());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
  EXPECT_FALSE(rx.ready());
  EXPECT_EQ(rx.take().error().code, RecvCode::empty);
  EXPECT_EQ(rx.get(), 3);
}

TEST(Watch, PlainThreadSetsWhileCoroutineAwaits) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  constexpr int last = 2000;
  std::thread setter([&tx] {
    for (int i = 1; i <= last; ++i)
      tx.set(i);
  });
  int wakes = 0;
  int seen = 0;
  testing::run_coroutine(io, [&]() -> asio::awaitable<void> {
    // Ends on the value, not on a count of wakes: sets between two takes merge, but the last one,
    // 2000, stays unseen until taken.
    while (seen < last) {
      auto r = co_await rx.changed();
      if (!r)
        break;
      EXPECT_GT(*r, seen);  // changes collapse but never go back
      seen = *r;
      ++wakes;
    }
  }());
  setter.join();
  EXPECT_EQ(seen, last);
  EXPECT_LE(wakes, last);
}

TEST(Watch, ValueSetBeforeTheSenderDropsIsNotLost) {
  auto [tx, rx] = make_watch<int>(0);
  tx.set(3);
  { auto gone = std::move(tx); }
  // take() compares version 1 with seen 0 before it looks at sender_gone, so the value comes first
  // and closed only on the second call.
  auto r = rx.wait_for(0s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
  auto closed = rx.wait_for(0s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, RecvCode::closed);
}

TEST(Watch, DroppedSenderWakesTheAwaitingCoroutine) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto r = testing::run_coroutine(io, rx.changed());
  dropper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::closed);
}

TEST(Watch, NothingIsStoredWithoutAReceiver) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_TRUE(tx.has_receiver());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.has_receiver());
  EXPECT_FALSE(tx.set(5));
  EXPECT_EQ(tx.get(), 0);
}

TEST(Watch, SenderMayOutliveTheContextOfAWaitingCoroutine) {
  auto [tx, rx] = make_watch<int>(0);
  bool finished = false;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await rx.changed();
          finished = true;
        },
        asio::detached);
    io.poll();  // the coroutine now waits on the watch
  }
  // The waiting coroutine went with its context; the set must not reach for either.
  EXPECT_TRUE(tx.set(1));
  EXPECT_FALSE(finished);
  // The destroyed coroutine took nothing, so this change is still unseen.
  EXPECT_EQ(*rx.wait_for(0s), 1);
}

TEST(Watch, PlainThreadWaitTimesOut) {
  auto [tx, rx] = make_watch<int>(0);
  auto r = rx.wait_for(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::timeout);
  std::thread setter([&tx] { tx.set(9); });
  auto v = rx.wait_for(10s);
  setter.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 9);
}

}  // namespace
}  // namespace ov
