/*
 * Checks the one-shot channel by sending or dropping its sender before, during and after a
 * receive. Coroutine receives run through run_coroutine on an io_context, while plain threads use
 * wait_for; both get their value from take(). Helper threads are joined before the channel goes
 * out of scope.
 */
#include "async/oneshot.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "async/test_run.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, CoroutineReceivesValueSentFromPlainThread) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("yes")); });
  // run() must not return before the value arrives, though only a plain thread will send it.
  auto r = testing::run_coroutine(io, rx.receive());
  sender.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "yes");
  // take() emptied the value and send() had set sender_gone, so a second take answers closed
  // rather than empty.
  auto again = rx.take();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, RecvCode::closed);
}

TEST(Oneshot, DroppedSenderIsToldApartFromSent) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<bool>();
  // The sender moves into a local that dies as the lambda returns, so drop() runs on this thread;
  // the outer tx is left without state.
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto r = testing::run_coroutine(io, rx.receive());
  dropper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::closed);

  // A sent false is a value, not a drop.
  auto [tx2, rx2] = make_oneshot<bool>();
  EXPECT_TRUE(tx2.send(false));
  // Readiness is checked before blocking, so a zero limit still returns a value that is already
  // there.
  auto v = rx2.wait_for(0s);
  ASSERT_TRUE(v);
  EXPECT_FALSE(*v);
}

TEST(Oneshot, PlainThreadWaitsWithTimeLimit) {
  auto [tx, rx] = make_oneshot<Unit>();
  // tx is alive and unsent, so nothing makes rx ready; the timeout takes nothing and rx can wait
  // again below.
  auto r = rx.wait_for(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, RecvCode::timeout);

  // Answered by a coroutine on an io_context thread.
  asio::io_context io;
  asio::co_spawn(
      io,
      [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        tx.send(Unit{});
        co_return;
      },
      asio::detached);
  std::thread runner([&] { io.run(); });
  auto answered = rx.wait_for(10s);
  runner.join();
  EXPECT_TRUE(answered);

  auto [tx3, rx3] = make_oneshot<Unit>();
  std::thread dropper([tx3 = std::move(tx3)]() mutable { auto gone = std::move(tx3); });
  auto dropped = rx3.wait_for(10s);
  dropper.join();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, RecvCode::closed);
}

TEST(Oneshot, SendToDroppedReceiverFails) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  // The first send moved the state out of tx, so this one returns before it looks at the receiver.
  EXPECT_FALSE(tx.send(2));  // spent
}

TEST(Oneshot, CancelledReceiveConsumesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  asio::steady_timer timer(io, 1ms);
  auto first = testing::run_coroutine(io, [&]() -> asio::awaitable<int> {
    auto r = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(r.index());
  }());
  EXPECT_EQ(first, 1);  // the timer won, the receive was cancelled
  // Cancelling the wait leaves receiver_gone false, so the send is still accepted.
  EXPECT_TRUE(tx.send(7));
  auto r = testing::run_coroutine(io, rx.receive());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace ov
