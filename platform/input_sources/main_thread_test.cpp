/*
 * Checks which thread runs the work and what the caller gets back, with the test's own thread as
 * the main one and std::async supplying the other.
 */
#include "input_sources/main_thread.h"

#include <future>

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(MainQueue, OnTheMainThreadWorkRunsAtOnce) {
  MainQueue main;
  auto result = run_on_main(main, [] { return 7; });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(main.handed_over(), 0u);
}

TEST(MainQueue, OtherThreadsWaitForTheMainThreadToRunTheirWork) {
  MainQueue main;
  std::thread::id ran_on;
  auto caller = std::async(std::launch::async, [&] {
    return run_on_main(main, [&] {
      ran_on = std::this_thread::get_id();
      return std::string("done");
    });
  });
  // The count rises under the same lock that queues the item, so once it is nonzero run_pending
  // finds that item.
  while (main.handed_over() == 0)
    std::this_thread::yield();
  EXPECT_EQ(main.run_pending(), 1u);
  EXPECT_EQ(caller.get(), "done");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainQueue, AStoppedQueueReleasesItsWaitersWithoutRunningTheWork) {
  MainQueue main;
  bool ran = false;
  auto caller =
      std::async(std::launch::async, [&] { return run_on_main(main, [&] { return ran = true; }); });
  while (main.handed_over() == 0)
    std::this_thread::yield();
  main.stop();
  // The lambda that fills the slot never ran, so the optional is still empty.
  EXPECT_FALSE(caller.get().has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ov
