/*
 * Runs the command against a fixed report and counts change events. One test keeps the default
 * unpair step, which always fails here; the other replaces it to reach the steps after a success.
 */
#include "bluetooth/bt_unpair.h"

#include <gtest/gtest.h>

#include "report/breadcrumbs.h"

namespace ov {
namespace {

// back() must not be called on an empty trail, so that case gives an empty string.
std::string last_breadcrumb() {
  const auto values = breadcrumb_trail().values();
  return values.empty() ? std::string() : values.back()["message"].get<std::string>();
}

class BtUnpairTest : public ::testing::Test {
 protected:
  BtUnpairTest() {
    source_.report = BtSystemReport{"00:01:02:03:04:05", true,
                                    {{"Linked", "11:22:33:44:55:66", true, false}}};
    // Starts from an empty list rather than none, so a refresh shows as a change from 0 to 1
    // device.
    cache_.replace({});
  }
  // The result refers to the fixture's own source and cache, so the tests can look at those
  // afterwards.
  BtUnpairEnv env() {
    return {source_, cache_,
            [] {
              return std::vector<Phone>{{.id = "a", .bt_name = "Linked", .bt_tells_link = true},
                                        {.id = "b", .bt_name = "Quiet"}};
            },
            [this] { ++changed_; }};
  }

  FixedBluetoothSource source_;
  BtDeviceCache cache_;
  int changed_ = 0;
};

TEST_F(BtUnpairTest, OnThisSystemItAnswersNotOnThisSystemAndChangesNothing) {
  push_breadcrumb("before");
  auto e = env();
  const auto answer = bt_unpair("112233445566", e);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Not on this system.");
  EXPECT_EQ(last_breadcrumb(), "bt:unpair");
  EXPECT_EQ(cache_.get(), std::vector<BtDevice>{});
  EXPECT_EQ(changed_, 0);
  // The error returns before the refresh, so the source is not read.
  EXPECT_EQ(source_.reads, 0);
  EXPECT_EQ(read_bt_link_state().error().text, "Not on this system.");
}

TEST_F(BtUnpairTest, ASuccessfulUnpairingRefreshesTheListWithTheLinkedNames) {
  auto e = env();
  std::vector<std::string> asked;
  e.unpair = [&](std::string_view, std::span<const std::string> names) {
    asked.assign(names.begin(), names.end());
    return Status{};
  };
  EXPECT_TRUE(bt_unpair("112233445566", e));
  // "Quiet" is saved but does not report its link, so it is not passed on.
  EXPECT_EQ(asked, std::vector<std::string>{"Linked"});
  ASSERT_TRUE(cache_.get());
  EXPECT_EQ(cache_.get()->size(), 1u);
  EXPECT_EQ(changed_, 1);

  // A refresh that yields no list keeps the cache.
  source_.report = fail("gone");
  EXPECT_TRUE(bt_unpair("112233445566", e));
  EXPECT_EQ(cache_.get()->size(), 1u);
  // The event is sent even though the refresh gave nothing.
  EXPECT_EQ(changed_, 2);
}

}  // namespace
}  // namespace ov
