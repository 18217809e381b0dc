/*
 * Checks that posted work waits for run_pending and runs on the thread that calls it, and that
 * stop drops queued work and refuses more.
 */
#include "ports/main_thread.h"

#include <future>

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(MainQueue, WorkHandedOverRunsOnTheMainThreadAndTheCallerGoesOn) {
  MainQueue main;
  std::thread::id ran_on;
  // The caller returns before the main thread has run anything.
  auto posted = std::async(std::launch::async,
                           [&] { return main.post([&] { ran_on = std::this_thread::get_id(); }); });
  // get() waits for the posting to finish, so the count below is settled.
  EXPECT_TRUE(posted.get());
  EXPECT_EQ(main.handed_over(), 1u);
  // A default id stands for no thread: the work has not run yet.
  EXPECT_EQ(ran_on, std::thread::id{});
  EXPECT_EQ(main.run_pending(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(main.run_pending(), 0u);
}

TEST(MainQueue, AStoppedQueueDropsItsWorkAndRefusesMore) {
  MainQueue main;
  bool ran = false;
  EXPECT_TRUE(main.post([&] { ran = true; }));
  main.stop();
  EXPECT_FALSE(main.post([&] { ran = true; }));
  EXPECT_EQ(main.run_pending(), 0u);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ov
