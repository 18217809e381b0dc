#include "x11/x11_permission.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/virtual_display.h"

namespace ov::x11 {
namespace {

// The watcher asks once a second: the answers come from one connection, not a new one each
// time, and a server that went away is seen at the next question.
TEST(X11Permission, OneConnectionServesTheAnswersUntilTheServerGoesAway) {
  auto display = std::make_unique<ov::testing::VirtualDisplay>();
  ASSERT_TRUE(display->ok()) << display->error();
  int opened = 0;
  X11EventPermission permission(display->name(), [&](const std::string& name) {
    ++opened;
    return Connection::open(name);
  });
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(permission.may_post_events());
  EXPECT_EQ(opened, 1);

  display.reset();
  EXPECT_FALSE(permission.may_post_events());
  EXPECT_FALSE(permission.may_post_events());
}

}  // namespace
}  // namespace ov::x11
