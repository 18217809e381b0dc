/*
 * Checks the queue's promises from both ends: capacity and order, refusal after the receiver goes,
 * closing after the sender goes, and waking across threads. The first three run on one thread and
 * call take directly; the last awaits receive in a coroutine.
 */
#include "preset_mirror/operation_queue.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "preset_mirror/mirror_state.h"

namespace ov::preset_mirror {
namespace {

nlohmann::json op(int request) {
  return {{"kind", "select"}, {"request", request}};
}

TEST(OperationQueue, HoldsEightAndRefusesTheNinth) {
  OperationQueue q = make_operation_queue();
  for (int i = 1; i <= 8; ++i)
    EXPECT_TRUE(q.sender.try_send(op(i))) << i;
  EXPECT_FALSE(q.sender.try_send(op(9)));
  EXPECT_TRUE(q.receiver.ready());
  // The numbers must come back as 1 to 8, which shows that the oldest leaves first.
  for (int i = 1; i <= 8; ++i) {
    auto r = q.receiver.take();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["request"], i);
  }
  EXPECT_FALSE(q.receiver.ready());
  // Empty after eight takes also shows that the refused ninth was not kept.
  EXPECT_EQ(q.receiver.take().error().code, RecvCode::empty);
  EXPECT_TRUE(q.sender.try_send(op(10)));  // room again once the session wrote them
}

TEST(OperationQueue, RefusesOnceTheSessionIsGone) {
  OperationQueue q = make_operation_queue();
  { OperationReceiver gone = std::move(q.receiver); }
  EXPECT_FALSE(q.sender.try_send(op(1)));
}

TEST(OperationQueue, SessionLearnsWhenTheMirrorIsGone) {
  NewMirror m = new_mirror_state();
  // Left waiting on purpose: the take below must answer closed, not hand over this operation.
  ASSERT_TRUE(m.mirror.operations().try_send(op(1)));
  { MirrorState gone = std::move(m.mirror); }
  EXPECT_TRUE(m.operations.ready());
  EXPECT_EQ(m.operations.take().error().code, RecvCode::closed);
}

TEST(OperationQueue, WakesTheSessionTaskOnAnotherThread) {
  OperationQueue q = make_operation_queue();
  asio::io_context io;
  std::optional<nlohmann::json> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await q.receiver.receive();
        if (r)
          got = *r;
      },
      asio::detached);
  std::thread session([&] { io.run(); });
  // The push may land before or after the coroutine starts to wait, and both orders must deliver
  // it.
  ASSERT_TRUE(q.sender.try_send(op(7)));
  // After the join the session thread no longer touches got, so it can be read without a lock.
  session.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["request"], 7);
}

}  // namespace
}  // namespace ov::preset_mirror
