/*
 * Checks that select picks fairly among ready sources, waits when none is ready, and leaves the
 * values of losing sources in place. Tests that need a definite winner fix the starting index with
 * select_from or offer select just one source that can become ready. Time comes from the real
 * steady clock, except in the last test, which moves a test clock by hand.
 */
#include "async/select.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "async/broadcast.h"
#include "async/oneshot.h"
#include "async/test_clock.h"
#include "async/test_run.h"
#include "async/watch.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Select, NoReadySourceHasPriority) {
  asio::io_context io;
  // take() does not disarm a Deadline, so the random start alone picks each winner: 0 gives a, 1
  // gives b.
  Deadline a(io.get_executor(), Clock::now());  // both stay ready
  Deadline b(io.get_executor(), Clock::now());
  constexpr int passes = 2000;
  int a_wins = 0;
  testing::run_coroutine(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < passes; ++i) {
      auto ev = co_await select(a, b);
      if (ev.index() == 0)
        ++a_wins;
    }
  }());
  // For 2000 fair passes the expected count is 1000 with a standard deviation of about 22, so
  // bounds of 700 and 1300 allow for chance but catch a fixed order.
  EXPECT_GT(a_wins, passes * 35 / 100);
  EXPECT_LT(a_wins, passes * 65 / 100);
}

TEST(Select, LooksFromTheGivenStartAndSkipsAbsentSources) {
  asio::io_context io;
  Deadline a(io.get_executor(), Clock::now());
  Deadline b(io.get_executor(), Clock::now());
  Deadline* absent = nullptr;
  auto from_one = testing::run_coroutine(io, [&]() -> asio::awaitable<std::size_t> {
    co_return (co_await select_from(1, a, b)).index();
  }());
  EXPECT_EQ(from_one, 1u);
  auto skipped = testing::run_coroutine(io, [&]() -> asio::awaitable<std::size_t> {
    // The null at index 0 is skipped, yet b still reports its argument position, 1.
    co_return (co_await select_from(0, absent, b)).index();
  }());
  EXPECT_EQ(skipped, 1u);
}

TEST(Select, TheLoserKeepsItsValue) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  tx.send(4);
  Deadline now(io.get_executor(), Clock::now());
  auto first = testing::run_coroutine(io, [&]() -> asio::awaitable<std::size_t> {
    // Starting at 1 finds now ready and stops there, so rx.take() is not called and the 4 stays in
    // the channel.
    co_return (co_await select_from(1, rx, now)).index();
  }());
  EXPECT_EQ(first, 1u);
  auto second = testing::run_coroutine(io, [&]() -> asio::awaitable<int> {
    Deadline never(io.get_executor());
    auto ev = co_await select(rx, never);
    EXPECT_EQ(ev.index(), 0u);
    co_return *std::get<0>(ev);
  }());
  EXPECT_EQ(second, 4);
}

TEST(Select, WokenByPlainThreads) {
  asio::io_context io;
  auto [close_tx, close_rx] = make_watch<int>(0);
  Broadcast<int> events(64);
  auto events_rx = events.subscribe();
  Deadline never(io.get_executor());
  // The set may land before or after select begins to wait; the first look at the sources covers
  // one case, the wake-up the other.
  std::thread setter([&close_tx] { close_tx.set(2); });
  auto ev = testing::run_coroutine(io, select(never, events_rx, close_rx));
  setter.join();
  ASSERT_EQ(ev.index(), 2u);
  EXPECT_EQ(*std::get<2>(ev), 2);

  std::thread sender([events] { events.send(8); });
  auto ev2 = testing::run_coroutine(io, select(never, events_rx, close_rx));
  sender.join();
  ASSERT_EQ(ev2.index(), 1u);
  EXPECT_EQ(*std::get<1>(ev2), 8);
}

TEST(Select, CancelledFromOutsideConsumesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  Deadline never(io.get_executor());
  asio::steady_timer timer(io, 1ms);
  auto timer_won = testing::run_coroutine(io, [&]() -> asio::awaitable<bool> {
    auto r = co_await (select(rx, never) || timer.async_wait(asio::use_awaitable));
    // The timer branch yields void, which the || operator represents as std::monostate in the
    // result variant.
    co_return std::holds_alternative<std::monostate>(r);
  }());
  EXPECT_TRUE(timer_won);
  tx.set(6);
  auto ev = testing::run_coroutine(io, select(rx, never));
  ASSERT_EQ(ev.index(), 0u);
  EXPECT_EQ(*std::get<0>(ev), 6);
}

TEST(Select, DeadlineAndTickerWaitForTheirTime) {
  asio::io_context io;
  Deadline soon(io.get_executor(), Clock::now() + 250ms);
  Ticker ticker(io.get_executor(), 1h);
  auto [tx, rx] = make_oneshot<int>();
  // The ticker's first tick is due at once; the next one an hour later.
  auto first = testing::run_coroutine(io, select_from(0, soon, ticker, rx));
  EXPECT_EQ(first.index(), 1u);
  // Taking the first tick moved the next one an hour on, and rx stays empty while tx lives, so
  // soon ends this wait.
  auto second = testing::run_coroutine(io, select_from(1, soon, ticker, rx));
  EXPECT_EQ(second.index(), 0u);
  EXPECT_GE(Clock::now(), soon.expiry());
}

TEST(Select, LateTicksAreDeliveredNotSkipped) {
  asio::io_context io;
  using testing::TestClock;
  // The ticker's constructor reads the clock to place its first tick, so the clock is reset before
  // it.
  TestClock::current = {};
  BasicTicker<asio::basic_waitable_timer<TestClock>> ticker(io.get_executor(), 1000ms);
  TestClock::current += 3500ms;
  int ticks = 0;
  while (ticker.ready()) {
    ticker.take();
    ++ticks;
  }
  EXPECT_EQ(ticks, 4);  // due at 0, 1000, 2000 and 3000
  // Four takes of 1000 ms each move the next tick from 0 to 4000, past the clock's 3500, which
  // ends the loop.
  EXPECT_EQ(ticker.next_tick().time_since_epoch(), 4000ms);
}

}  // namespace
}  // namespace ov
