#include "async/selector.h"

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "async/test_clock.h"
#include "async/test_run.h"
#include "async/watch.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A deadline that counts the waits set up on it and the waits that have finished.
template <class Inner>
struct Counted {
  using value_type = Unit;
  template <class Executor>
  Counted(const Executor& ex, typename Inner::time_point at) : deadline(ex, at) {}

  bool ready() const { return deadline.ready(); }
  Unit take() { return deadline.take(); }
  template <class Token>
  auto async_wait_ready(Token&& token) {
    ++armed;
    if (on_arm)
      on_arm();
    auto slot = asio::get_associated_cancellation_slot(token);
    return deadline.async_wait_ready(asio::bind_cancellation_slot(
        slot, [this, h = std::move(token)](std::error_code ec) mutable {
          ++finished;
          std::move(h)(ec);
        }));
  }

  Inner deadline;
  int armed = 0;
  int finished = 0;
  std::function<void()> on_arm;  // runs as each wait is set up
};
using CountedDeadline = Counted<Deadline>;

TEST(Selector, NoReadySourceHasPriority) {
  asio::io_context io;
  Deadline a(io.get_executor(), Clock::now());
  Deadline b(io.get_executor(), Clock::now());
  constexpr int passes = 2000;
  int a_wins = 0;
  testing::run_coroutine(io, [&]() -> asio::awaitable<void> {
    Selector<2> wait;
    for (int i = 0; i < passes; ++i)
      if ((co_await wait.next(a, b)).index() == 0)
        ++a_wins;
  }());
  EXPECT_GT(a_wins, passes * 35 / 100);
  EXPECT_LT(a_wins, passes * 65 / 100);
}

TEST(Selector, ALosingWaitStaysArmedAcrossPasses) {
  asio::io_context io;
  CountedDeadline far(io.get_executor(), Clock::now() + 1h);
  auto [tx, rx] = make_watch<int>(0);
  constexpr int passes = 200;
  std::vector<int> seen;
  testing::run_coroutine(io, [&, &tx = tx, &rx = rx]() -> asio::awaitable<void> {
    Selector<2> wait;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 1; i <= passes; ++i) {
      // Changed only once both waits are set up.
      asio::post(co_await asio::this_coro::executor, [&tx = tx, i] { tx.set(i); });
      auto ev = co_await wait.next(far, rx);
      EXPECT_EQ(ev.index(), 1u);
      if (ev.index() == 1 && std::get<1>(ev))
        seen.push_back(*std::get<1>(ev));
      // Lets the watch be waited on too before the next change.
      pause.expires_after(0ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_await wait.cancel();
  }());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(passes));
  EXPECT_EQ(seen.back(), passes);
  EXPECT_EQ(far.armed, 1);
  EXPECT_EQ(far.finished, 1);  // by cancel()
}

// The wait set up for the old expiry is still pending when the deadline moves later. It ends
// at the old expiry, when the deadline is not due: it is set up again and fires at the new one.
// The clock moves only when the test moves it, so a busy machine cannot change the order.
TEST(Selector, ADeadlineMovedLaterFiresAtItsNewTime) {
  using testing::TestClock;
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  TestClock::current = {};
  const auto old_expiry = TestClock::now() + 20ms;
  const auto moved_to = TestClock::now() + 80ms;
  using TestDeadline = BasicDeadline<asio::basic_waitable_timer<TestClock>>;
  Counted<TestDeadline> deadline(io.get_executor(), old_expiry);
  testing::run_coroutine(io, [&, &tx = tx, &rx = rx]() -> asio::awaitable<void> {
    Selector<2> wait;
    // Changed only once both waits are set up.
    asio::post(co_await asio::this_coro::executor, [&tx = tx] { tx.set(1); });
    EXPECT_EQ((co_await wait.next(deadline, rx)).index(), 1u);
    EXPECT_EQ(deadline.armed, 1);
    EXPECT_EQ(deadline.finished, 0);  // still pending, for the old expiry
    deadline.deadline.expires_at(moved_to);
    // Past the old expiry, short of the new one; the new one comes once the wait is set up
    // again.
    TestClock::current = old_expiry + 30ms;
    deadline.on_arm = [&] { TestClock::current = moved_to; };
    EXPECT_EQ((co_await wait.next(deadline, rx)).index(), 0u);
    EXPECT_EQ(TestClock::now(), moved_to);
    EXPECT_EQ(deadline.armed, 2);
    co_await wait.cancel();
  }());
}

TEST(Selector, ADeadlineMovedEarlierEndsThePendingWait) {
  asio::io_context io;
  auto [tx, rx] = make_watch<int>(0);
  Deadline deadline(io.get_executor(), Clock::now() + 1h);
  testing::run_coroutine(io, [&, &tx = tx, &rx = rx]() -> asio::awaitable<void> {
    Selector<2> wait;
    asio::steady_timer soon(co_await asio::this_coro::executor, 5ms);
    soon.async_wait([&, &tx = tx](std::error_code) { tx.set(1); });
    EXPECT_EQ((co_await wait.next(deadline, rx)).index(), 1u);
    deadline.expires_after(10ms);
    EXPECT_EQ((co_await wait.next(deadline, rx)).index(), 0u);
    co_await wait.cancel();
  }());
  SUCCEED();  // an hour-long wait would have kept the io_context running
}

TEST(Selector, CallerCancellationStopsEveryWaitBeforeItThrows) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  CountedDeadline a(io.get_executor(), Clock::now() + 1h);
  CountedDeadline b(io.get_executor(), Clock::now() + 1h);
  Selector<2> wait;
  bool aborted = false;
  testing::run_coroutine(io, [&]() -> asio::awaitable<void> {
    auto waiting = [&]() -> asio::awaitable<void> {
      try {
        (void)co_await wait.next(a, b);
      } catch (const asio::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
        EXPECT_EQ(a.finished, 1);
        EXPECT_EQ(b.finished, 1);
      }
    };
    asio::steady_timer soon(co_await asio::this_coro::executor, 5ms);
    co_await (waiting() || soon.async_wait(asio::use_awaitable));
  }());
  EXPECT_TRUE(aborted);
  EXPECT_EQ(a.armed, 1);
}

TEST(Selector, ShutdownDestroysAWaitingCoroutine) {
  auto destroyed = std::make_shared<bool>(false);
  struct Flag {
    std::shared_ptr<bool> f;
    ~Flag() { *f = true; }
  };
  {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(0);
    asio::co_spawn(
        io,
        [&rx = rx, destroyed]() -> asio::awaitable<void> {
          Flag flag{destroyed};
          Deadline far(co_await asio::this_coro::executor, Clock::now() + 1h);
          Selector<2> wait;
          (void)co_await wait.next(far, rx);
        },
        asio::detached);
    io.run_for(10ms);
    EXPECT_FALSE(*destroyed);
  }
  EXPECT_TRUE(*destroyed);
}

}  // namespace
}  // namespace ov
