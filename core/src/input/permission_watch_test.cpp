/*
 * Exercises the permission watch before and after its start, against a fake permission whose
 * answer the tests switch. The period decides what a test can prove: one hour means the thread
 * does not ask again during the test, and a few milliseconds let it pick up changes quickly. The
 * last test goes through the process-wide functions instead.
 */
#include "input/permission_watch.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace ov::input {
namespace {

using namespace std::chrono_literals;

// Polls, because the watcher thread updates the flag at a moment the test cannot know. The 5 s
// limit only matters on failure; success returns at the first match.
bool becomes(const PermissionWatch& watch, bool value) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (watch.is_input_allowed() == value)
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(PermissionWatch, BeforeTheStartTheSystemIsAskedDirectly) {
  FlagEventPermission system(false);
  PermissionWatch watch(system, 1h);
  EXPECT_FALSE(watch.is_input_allowed());
  system.set_granted(true);
  EXPECT_TRUE(watch.is_input_allowed());
}

TEST(PermissionWatch, AfterTheStartTheFlagFollowsTheSystemWithinAPeriod) {
  FlagEventPermission system(false);
  PermissionWatch watch(system, 5ms);
  watch.start();
  watch.start();  // later calls do nothing
  // The start has already stored the system's answer, so this holds without waiting for a period.
  EXPECT_FALSE(watch.is_input_allowed());
  system.set_granted(true);
  EXPECT_TRUE(becomes(watch, true));
  system.set_granted(false);
  EXPECT_TRUE(becomes(watch, false));
}

TEST(PermissionWatch, TheFlagIsCachedBetweenChecks) {
  FlagEventPermission system(true);
  PermissionWatch watch(system, 1h);
  watch.start();
  // The start stored true and the next question is an hour away, so the withdrawal must stay
  // unseen.
  system.set_granted(false);
  EXPECT_TRUE(watch.is_input_allowed());
}

TEST(PermissionWatch, TheProcessWatchUsesThisMachinesPermission) {
  EXPECT_TRUE(is_input_allowed());
  start_permission_watcher();
  start_permission_watcher();
  EXPECT_TRUE(is_input_allowed());
  EXPECT_FALSE(gamepad_available());
}

}  // namespace
}  // namespace ov::input
