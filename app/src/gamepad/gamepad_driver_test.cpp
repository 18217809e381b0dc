/*
 * Tests the order of announcements and usage events around a driver change, the error texts, and
 * the refusal of a second change while one runs. Each environment made by the fixture writes to
 * one shared log and uses one shared busy flag, so separate environments behave like commands of
 * the same program. Tests replace the driver step where they need it to succeed, block or throw.
 */
#include "gamepad/gamepad_driver.h"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace ov {
namespace {

class GamepadDriverTest : public ::testing::Test {
 protected:
  // The translator wraps the key as "T(key)", so an expected text shows both that translation took
  // place and which key was used.
  GamepadDriverEnv env() {
    return {busy_,
            [this] { record("changed"); },
            [this](std::string_view event, nlohmann::json properties) {
              record(std::string(event) + ":" + properties["stage"].get<std::string>());
            },
            [](std::string_view key) { return "T(" + std::string(key) + ")"; }};
  }
  // The lock is needed because OneChangeAtATime runs an install on a second thread that logs
  // through the same fixture.
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(GamepadDriverTest, InstallOnThisSystem) {
  auto e = env();
  const auto answer = install_gamepad_driver(e);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "The gamepad driver is for Windows.");
  EXPECT_EQ(log(), (std::vector<std::string>{"changed", "desktop_gamepad_driver:started",
                                             "desktop_gamepad_driver:failed", "changed"}));
  EXPECT_FALSE(busy_);
}

TEST_F(GamepadDriverTest, RemovalOnThisSystem) {
  auto e = env();
  const auto answer = uninstall_gamepad_driver(e);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "The gamepad driver is for Windows.");
  // Removal has no started stage, so only three lines appear where an install gives four.
  EXPECT_EQ(log(), (std::vector<std::string>{"changed", "desktop_gamepad_driver:remove_failed",
                                             "changed"}));
  EXPECT_FALSE(busy_);
}

TEST_F(GamepadDriverTest, SuccessStages) {
  auto e = env();
  e.change = [] { return Status{}; };
  EXPECT_TRUE(install_gamepad_driver(e));
  EXPECT_TRUE(uninstall_gamepad_driver(e));
  EXPECT_EQ(log(), (std::vector<std::string>{"changed", "desktop_gamepad_driver:started",
                                             "desktop_gamepad_driver:installed", "changed", "changed",
                                             "desktop_gamepad_driver:removed", "changed"}));
}

TEST_F(GamepadDriverTest, OneChangeAtATime) {
  std::promise<void> entered;
  std::promise<void> release;
  auto running = env();
  // The step signals that it has been entered, then blocks until released. The future is shared
  // because std::function needs a copyable callable, and a plain std::future cannot be copied.
  running.change = [&, gate = release.get_future().share()] {
    entered.set_value();
    gate.wait();
    return change_gamepad_driver();
  };
  auto first = std::async(std::launch::async, [&] { return install_gamepad_driver(running); });
  // Once this returns, the first install is inside its step and holds the flag, so the refusals
  // below don't depend on timing.
  entered.get_future().wait();
  ASSERT_TRUE(busy_);
  const auto before = log();

  auto other = env();
  const auto second_install = install_gamepad_driver(other);
  const auto removal = uninstall_gamepad_driver(other);
  ASSERT_FALSE(second_install);
  EXPECT_EQ(second_install.error().text, "T(error.driver.installing)");
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().text, "T(error.driver.changing)");
  EXPECT_EQ(log(), before) << "a refusal sends neither \"changed\" nor an event";

  release.set_value();
  EXPECT_EQ(first.get().error().text, "The gamepad driver is for Windows.");
  EXPECT_FALSE(busy_);
  auto next = env();
  EXPECT_EQ(uninstall_gamepad_driver(next).error().text, "The gamepad driver is for Windows.")
      << "the flag is clear again";
}

TEST_F(GamepadDriverTest, AStepThatStopsCountsAsAFailure) {
  auto e = env();
  e.change = []() -> Status { throw std::runtime_error("worker gone"); };
  const auto answer = install_gamepad_driver(e);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the driver step stopped: worker gone");
  // Index 2 follows "changed" and the started event.
  EXPECT_EQ(log().at(2), "desktop_gamepad_driver:failed");
  EXPECT_FALSE(busy_);
}

}  // namespace
}  // namespace ov
