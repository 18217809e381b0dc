/*
 * Checks the trail's size limit, its time stamps, its bounded read and its behaviour under
 * concurrent appends. Most tests make a trail of their own, some with a settable clock, and
 * compare its JSON form; the last one goes through the shared trail of the process.
 */
#include "report/breadcrumbs.h"

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct FakeWallClock {
  // Shared with the clock function, so a change made here after the trail was built still reaches
  // it.
  std::shared_ptr<std::atomic<std::int64_t>> seconds =
      std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  BreadcrumbTrail::WallClock clock() const {
    return [s = seconds] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(s->load()));
    };
  }
};

TEST(BreadcrumbTrailTest, KeepsTheLastSixtyInAppendOrder) {
  FakeWallClock wall;
  BreadcrumbTrail trail(wall.clock());
  EXPECT_EQ(trail.values(), json::array());
  // The 61st line pushes out line-1. The clock moves after each odd line: line-1 is written at
  // second 0, line-2 and line-3 at second 1, so the two oldest survivors have equal stamps.
  for (int i = 1; i <= 61; ++i) {
    trail.push("line-" + std::to_string(i));
    if (i % 2 == 1)
      *wall.seconds += 1;  // lines 2 and 3 share a second, and so on
  }
  const json values = trail.values();
  ASSERT_EQ(values.size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(values[i]["message"], "line-" + std::to_string(i + 2));
  }
  EXPECT_EQ(values[0]["timestamp"], values[1]["timestamp"]);
  // The JSON object keeps its keys sorted, so the dumped text is stable.
  EXPECT_EQ(values[0].dump(), R"({"category":"link","message":"line-2","timestamp":1700000001})");
}

TEST(BreadcrumbTrailTest, ClockBefore1970GivesZero) {
  FakeWallClock wall;
  *wall.seconds = -86400;
  BreadcrumbTrail trail(wall.clock());
  trail.push("bt:wake");
  EXPECT_EQ(trail.values(),
            json::parse(R"([{"category":"link","message":"bt:wake","timestamp":0}])"));
}

TEST(BreadcrumbTrailTest, BoundedReadGivesUpWhileTheLockIsHeld) {
  BreadcrumbTrail trail;
  trail.push("paired");
  {
    // Held by this very thread (a fault inside an append): no wait at all.
    BreadcrumbTrail::Hold hold(trail);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(trail.try_values(10s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // Held by another thread: the read waits at most its limit.
    auto other = std::async(std::launch::async, [&] { return trail.try_values(100ms); });
    EXPECT_FALSE(other.get().has_value());
  }
  // The hold ended with the block above, so the same read now succeeds.
  const auto free = trail.try_values(100ms);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->size(), 1u);
}

TEST(BreadcrumbTrailTest, ReportSeesOneConsistentSnapshotWhileOthersAppend) {
  BreadcrumbTrail trail;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i)
        trail.push(std::to_string(w) + ":" + std::to_string(i));
    });
  }
  for (int round = 0; round < 200; ++round) {
    const json values = trail.values();
    ASSERT_LE(values.size(), kBreadcrumbLimit);
    // Per writer, the numbers it wrote must appear strictly increasing and without gaps.
    std::map<std::string, long> last;
    for (const auto& v : values) {
      const std::string m = v["message"];
      const auto colon = m.find(':');
      const std::string writer = m.substr(0, colon);
      const long n = std::stol(m.substr(colon + 1));
      // The first number seen for a writer may be any, because old lines are dropped from the
      // front. From there on, each must be the one before plus one.
      if (last.contains(writer)) {
        EXPECT_EQ(n, last[writer] + 1);
      }
      last[writer] = n;
    }
  }
  // The writers loop until they see this, so it has to come before the joins.
  stop = true;
  for (auto& t : writers)
    t.join();
}

TEST(BreadcrumbTrailTest, ProcessWideTrailTakesBorrowedAndOwnedTexts) {
  const std::string reason = "timeout";
  push_breadcrumb("session_start");
  push_breadcrumb_owned("session_end:" + reason);
  const json values = breadcrumb_trail().values();
  // Other tests in the same process may have used this trail, so only its last two lines are
  // checked.
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[values.size() - 2]["message"], "session_start");
  EXPECT_EQ(values.back()["message"], "session_end:timeout");
}

}  // namespace
}  // namespace ov
