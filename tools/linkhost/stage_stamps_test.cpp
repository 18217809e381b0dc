/*
 * Drives the stage recorder by hand, in the place of the input channel and its threads, and reads
 * back the JSON lines it prints. One test runs the stages in order on a single thread; the other
 * uses a second thread to deliver a stamp after the event was posted.
 */
#include "linkhost/stage_stamps.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ports/recording_event_poster.h"

namespace ov::linkhost {
namespace {

// The times come back in stage order, so index 1 is "queued" and 3 is "posted"; a missing key
// throws and fails the test.
std::vector<long long> times_of(const std::string& line) {
  auto j = nlohmann::json::parse(line);
  const auto& s = j.at("stages");
  return {s.at("entered").get<long long>(), s.at("queued").get<long long>(),
          s.at("taken").get<long long>(), s.at("posted").get<long long>()};
}

TEST(StageStamps, OneLinePerReportInTheOrderOfItsStagesAndTheEventPosted) {
  RecordingEventPoster inner;
  std::vector<std::string> lines;
  StageStamps stamps(inner, [&](const std::string& line) { lines.push_back(line); });
  for (int report = 0; report < 2; ++report) {
    stamps.entered();
    stamps.queued();
    stamps.taken();
    auto down = stamps.make_key_event(0, true);
    stamps.post(*down);
    // A second event of the same report prints nothing.
    auto up = stamps.make_key_event(0, false);
    stamps.post(*up);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(inner.posted().size(), 4u);
  // This is not reset between lines, so the second report may not start before the first was
  // posted.
  long long before = 0;
  for (const auto& line : lines) {
    for (long long t : times_of(line)) {
      EXPECT_GT(t, 0) << line;
      EXPECT_GE(t, before) << line;
      before = t;
    }
  }
}

// The sender notes "queued" after its wake-up call returns: by then the input thread may have
// posted already, and the line waits for it.
TEST(StageStamps, ALateQueuedStampIsWaitedFor) {
  struct SaysWhenPosted final : ForwardingEventPoster {
    using ForwardingEventPoster::ForwardingEventPoster;
    void post(SystemEvent& event) override {
      ForwardingEventPoster::post(event);
      posted = true;
      posted.notify_all();
    }
    std::atomic<bool> posted{false};
  };
  RecordingEventPoster recording;
  SaysWhenPosted inner(recording);
  std::vector<std::string> lines;
  StageStamps stamps(inner, [&](const std::string& line) { lines.push_back(line); });
  stamps.entered();
  stamps.taken();
  // post() hands the event to inner first, which wakes this thread, and then waits up to a second
  // for the stamp made here. If the event was posted before this thread got going, wait(false)
  // returns at once.
  std::thread sender([&] {
    inner.posted.wait(false);
    stamps.queued();
  });
  auto down = stamps.make_key_event(0, true);
  stamps.post(*down);
  sender.join();
  ASSERT_EQ(lines.size(), 1u);
  const auto t = times_of(lines[0]);
  EXPECT_GT(t[1], t[3]) << lines[0];
  EXPECT_EQ(recording.posted().size(), 1u);
}

}  // namespace
}  // namespace ov::linkhost
