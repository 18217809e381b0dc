/*
 * Checks that an expiry action runs on the strand of the coroutine that made the timer, and that a
 * cancelled one does not run. Both tests block the strand while an already due timer fires on
 * another pool thread, then suspend so that queued handlers get their turn.
 */
#include "async/expiry_timer.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A runtime with several threads, as the link runs it; a coroutine on a strand of it.
class ExpiryTimerTest : public ::testing::Test {
 protected:
  ~ExpiryTimerTest() override {
    // Dropping the guard lets run() return once the context is out of work. The joins must finish
    // before the members are destroyed, since destroying a joinable std::thread terminates the
    // process.
    work_.reset();
    for (auto& t : threads_)
      t.join();
  }

  void start() {
    for (int i = 0; i < 4; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::vector<std::thread> threads_;
};

TEST_F(ExpiryTimerTest, ActionRunsOnTheCoroutinesStrand) {
  auto strand = asio::make_strand(io_);
  std::promise<bool> on_strand;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        ExpiryTimer limit(co_await asio::this_coro::executor, Clock::now(),
                          [&] { on_strand.set_value(strand.running_in_this_thread()); });
        // Keep the strand busy past the expiry: an action outside the strand would run now.
        std::this_thread::sleep_for(50ms);
        // Awaiting gives up the strand so the queued action can run. It also keeps limit alive
        // meanwhile, as its destructor would cancel the action.
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(asio::use_awaitable);
      },
      asio::detached);
  start();
  auto answer = on_strand.get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST_F(ExpiryTimerTest, CancelledActionNeverRunsEvenWhenItsTimeHadCome) {
  auto strand = asio::make_strand(io_);
  std::atomic<int> runs{0};
  std::promise<void> done;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        {
          ExpiryTimer limit(co_await asio::this_coro::executor, Clock::now(), [&] { ++runs; });
          std::this_thread::sleep_for(20ms);  // the expiry is queued behind this coroutine
          limit.cancel();
        }
        ExpiryTimer later(co_await asio::this_coro::executor, Clock::now() + 1h, [&] { ++runs; });
        asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
        // Suspending lets the handler queued by limit run on the strand, so an action that
        // survived cancel() would be counted before done is set.
        co_await pause.async_wait(asio::use_awaitable);
        done.set_value();
      },
      asio::detached);
  start();
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace ov
