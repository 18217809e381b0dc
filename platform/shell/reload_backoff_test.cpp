#include "shell/reload_backoff.h"

#include <vector>

#include <gtest/gtest.h>

namespace ov::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBackoff::Clock;

// Each row: how long the load lived before its process ended, and the wait that follows.
TEST(ReloadBackoff, WaitsLongerWhileTheProcessKeepsDyingAndStartsAfreshOnceALoadLasts) {
  struct Row {
    std::chrono::milliseconds lived;
    std::chrono::milliseconds wait;
  };
  const std::vector<Row> rows = {
      {10min, 0ms},     // the first end: the pages come back at once
      {100ms, 500ms},   // dies at once: waits, twice as long each time
      {0ms, 1000ms},    {50ms, 2000ms}, {0ms, 4000ms}, {0ms, 8000ms}, {0ms, 16000ms},
      {0ms, 30000ms},   // never longer than half a minute
      {0ms, 30000ms},   {29s, 30000ms},  // still under the time a load must last
      {30s, 0ms},       // a load that lasted: at once again
      {1s, 500ms},
  };
  ReloadBackoff backoff;
  Clock::time_point now{};
  std::chrono::milliseconds wait{0};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    now += wait + rows[i].lived;
    wait = backoff.ended(now);
    EXPECT_EQ(wait, rows[i].wait);
  }
}

}  // namespace
}  // namespace ov::shell
