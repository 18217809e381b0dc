#include "testing/private_bus.h"

#include <gtest/gtest.h>

namespace ov::testing {
namespace {

TEST(PrivateBus, StartsADaemonAndAMockThatOwnsItsName) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  EXPECT_TRUE(bus.address().starts_with("unix:")) << bus.address();
  EXPECT_FALSE(bus.name_has_owner("org.freedesktop.Notifications"));
  auto mock = bus.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());
  EXPECT_TRUE(bus.name_has_owner("org.freedesktop.Notifications"));
  mock.stop();
}

TEST(PrivateBus, TwoBusesAreApart) {
  PrivateBus a;
  PrivateBus b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.address(), b.address());
  auto mock = a.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());
  EXPECT_FALSE(b.name_has_owner("org.freedesktop.Notifications"));
}

}  // namespace
}  // namespace ov::testing
