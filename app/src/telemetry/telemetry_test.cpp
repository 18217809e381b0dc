/*
 * Runs the telemetry client against a loopback HTTPS server and checks the requests that arrive
 * there. The fixture holds a temporary folder, the server and a hand-moved clock, and make() wires
 * them into a client. A typical test tracks events, flushes so that the sender thread has handled
 * what was queued, and only then reads the recorded requests. At the end the fixture waits for the
 * sender threads before it deletes the folder.
 */
#include "telemetry/telemetry.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using http::testing::Behaviour;
using http::testing::LoopbackHttpsServer;
using http::testing::Mode;
using http::testing::TestCa;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Threads of this process, to wait for detached sender threads to end before the next test
// (or the leak check at exit) runs.
std::size_t thread_count() {
  // Linux lists one entry per live thread of the process here.
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

class TelemetryTest : public ::testing::Test {
 protected:
  TelemetryTest() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a mutable string of
    // our own.
    std::string pattern = (fs::temp_directory_path() / "ov-telemetry-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~TelemetryTest() override {
    // The wait is bounded: a sender thread that never ends delays the test by 10 seconds instead
    // of hanging the run.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (thread_count() > threads_at_start_ && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
    fs::remove_all(folder_);
  }

  std::shared_ptr<Telemetry> make(bool has_updater_key = false, OsVersionNumbers os = {14, 2, 0}) {
    TelemetryOptions options;
    options.service.host = server_.host();
    options.service.api_key = std::string(kKey);
    options.service.http.test_ca_pem = ca_.cert_pem();
    options.service.http.test_no_proxy = true;
    options.service.http.limit = 5s;
    options.os_version = os;
    // Captures the shared pointer by value, so the counter lives as long as this function does,
    // even if that is longer than the fixture.
    options.now = [clock = clock_] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(clock->load()));
    };
    return new_telemetry(folder_, has_updater_key, std::move(options));
  }

  // In the order the server recorded them. A body that is not JSON makes the parse throw, which
  // fails the test.
  std::vector<json> sent_bodies() const {
    std::vector<json> out;
    for (const auto& r : server_.requests())
      out.push_back(json::parse(r.body));
    return out;
  }

  // Moves only the fake clock. Flush limits and HTTP limits in these tests still run on real time.
  void advance(std::int64_t seconds) { *clock_ += seconds; }

  fs::path folder_;
  TestCa ca_;
  // Must stay declared after ca_, because members are initialized in order and the certificate is
  // issued from it.
  LoopbackHttpsServer server_{ca_.issue({"127.0.0.1"})};
  std::shared_ptr<std::atomic<std::int64_t>> clock_ =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  // After the server, whose own threads live as long as the fixture.
  std::size_t threads_at_start_ = thread_count();
};

TEST_F(TelemetryTest, FirstRunEventIsExactlyThisRequest) {
  auto telemetry = make();
  track_event(*telemetry, "desktop_first_run", json::object());
  // Posts happen on the sender thread, so the requests may be read only after the flush has
  // succeeded.
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST /capture/ HTTP/1.1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "orvanel-desktop/1.1.0");
  // Compared as text, byte for byte. nlohmann::json keeps object keys sorted by default, hence the
  // alphabetical order with the "$" names first.
  EXPECT_EQ(requests[0].body,
            R"({"api_key":")" + std::string(kKey) + R"(","distinct_id":")" +
                telemetry->distinct_id() +
                R"(","event":"desktop_first_run","properties":{"$lib":"orvanel-desktop",)"
                R"("$process_person_profile":false,"app_version":"1.1.0",)"
                R"("install_channel":"local","os_version":"macos 14.2",)"
                R"("platform":"desktop_mac","release_channel":"test_lab"}})");
}

TEST_F(TelemetryTest, BasePropertiesFollowTheUpdaterKeyAndOsVersion) {
  auto telemetry = make(true, {13, 6, 3});
  const json& base = telemetry->base_properties();
  EXPECT_EQ(base["install_channel"], "direct");
  EXPECT_EQ(base["release_channel"], "production");
  // All three numbers appear here, while the 14.2.0 of the first-run test is reported as "macos
  // 14.2": a zero last part is left out.
  EXPECT_EQ(base["os_version"], "macos 13.6.3");
  // The same seven keys that the first-run request spells out; a new base property has to be added
  // in both tests.
  EXPECT_EQ(base.size(), 7u);
}

TEST_F(TelemetryTest, DistinctIdIsKeptOnlyWhenUsable) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::optional<std::string> file;  // none: no file
    bool kept;
  };
  // A usable id is 32 hex digits once trimmed. The refused ones have 31 digits, 33 digits, and 32
  // bytes of which the first is not valid UTF-8, so a length check alone would not catch that last
  // one.
  const Case cases[] = {
      {good + "\n", true},
      {"  " + good + "\r\n\t", true},
      {"\u00a0" + good + "\u3000", true},  // Unicode white space is trimmed too
      {good.substr(1), false},
      {good + "a", false},
      {std::string("\xff") + good.substr(1), false},
      {std::nullopt, false},
      {"", false},
  };
  for (const auto& c : cases) {
    const fs::path file = folder_ / "telemetry-id";
    // Without this, the file from the case before would still be there in the "no file" case and
    // its id would be taken over.
    fs::remove(file);
    if (c.file)
      write_file(file, *c.file);
    auto telemetry = make();
    const std::string& id = telemetry->distinct_id();
    if (c.kept) {
      EXPECT_EQ(id, good);
      EXPECT_EQ(read_file(file), *c.file) << "a usable file is not rewritten";
    } else {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_NE(id, good);
      // The new id must be on disk, without a line end, or the next start would make up another
      // one.
      EXPECT_EQ(read_file(file), id);
    }
  }
}

TEST_F(TelemetryTest, CallerPropertiesOverlayTheBaseForThatEventOnly) {
  auto telemetry = make();
  track_event(*telemetry, "desktop_check",
              {{"platform", "other"}, {"failed", json::array({"vpn", "firewall"})}});
  // Properties that are not an object add nothing, but the event itself is still sent.
  track_event(*telemetry, "desktop_pairing_opened", "not an object");
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));
  const auto bodies = sent_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["properties"]["platform"], "other");
  EXPECT_EQ(bodies[0]["properties"]["failed"], json::array({"vpn", "firewall"}));
  EXPECT_EQ(bodies[1]["event"], "desktop_pairing_opened");
  // Equality with the base shows two things: the string was ignored, and "other" from the first
  // event did not leak into the shared base.
  EXPECT_EQ(bodies[1]["properties"], telemetry->base_properties());
}

TEST_F(TelemetryTest, TextThatIsNotUtf8DoesNotStopTheSender) {
  auto telemetry = make();
  // The byte 0xff never occurs in UTF-8, and nlohmann::json throws on it when dumping with default
  // settings. The event tracked next shows that the sender thread survived.
  track_session_start(*telemetry, "p1", false, {"iOS \xff", "", ""});
  track_event(*telemetry, "desktop_pairing_opened", json::object());
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(TelemetryTest, NothingLeavesWhileTheMarkerExists) {
  auto telemetry = make();
  write_file(folder_ / "telemetry-off", "");
  track_event(*telemetry, "desktop_pairing_opened", json::object());
  // Removed before the flush on purpose: the first event must be dropped when it is tracked, not
  // merely held back until the marker is gone.
  fs::remove(folder_ / "telemetry-off");
  track_event(*telemetry, "desktop_check", json::object());
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));
  const auto bodies = sent_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["event"], "desktop_check");
}

TEST_F(TelemetryTest, MarkerIsTestedAgainBeforeEachPost) {
  auto telemetry = make();
  // The server holds back its answer until release(), which keeps the sender thread busy with the
  // first post.
  server_.set_behaviour({.mode = Mode::stall_after_request});
  track_event(*telemetry, "desktop_first_run", json::object());
  // The first request must have arrived before the marker is written, or that event could be
  // suppressed as well and the count below would be 0.
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  track_event(*telemetry, "desktop_pairing_opened", json::object());  // waits in the queue
  write_file(folder_ / "telemetry-off", "");
  server_.release();
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TelemetryTest, SessionEndRoundsTheDuration) {
  // Elapsed seconds and the reported value, which is rounded down: to 5 s below a minute (59 gives
  // 55), to 60 s below an hour (3599 gives 3540), and to 600 s from there on (4199 gives 3600).
  const std::pair<std::int64_t, std::uint64_t> table[] = {
      {4, 0}, {59, 55}, {60, 60}, {61, 60}, {3599, 3540}, {3600, 3600}, {4199, 3600}, {4200, 4200},
  };
  auto telemetry = make();
  for (const auto& [elapsed, reported] : table) {
    track_session_start(*telemetry, "phone-a", false, {});
    advance(elapsed);
    track_session_end(*telemetry, "phone-a", "timeout");
  }
  ASSERT_TRUE(flush_telemetry(*telemetry, 10s));
  const auto bodies = sent_bodies();
  ASSERT_EQ(bodies.size(), 2 * std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    // Each session sends a start and then an end, so the end of row i is at 2 * i + 1.
    const json& end = bodies[2 * i + 1];
    EXPECT_EQ(end["event"], "desktop_session_end");
    EXPECT_EQ(end["properties"]["reason"], "timeout");
    // Checked apart from the value, because json equality would also accept a floating 55.0 for
    // 55.
    EXPECT_TRUE(end["properties"]["duration_s"].is_number_unsigned());
    EXPECT_EQ(end["properties"]["duration_s"], table[i].second) << table[i].first << " s";
  }
}

TEST_F(TelemetryTest, SessionsCarryPhoneFactsAndEndOnce) {
  auto telemetry = make();
  track_session_start(*telemetry, "phone-a", true, {"android 14", "3.2.0", ""});
  advance(100);
  // A second start for an open session replaces its facts and its start time: the end reports 30
  // s, not 130.
  track_session_start(*telemetry, "phone-a", false, {"android 14", "3.2.1", "aid-1"});
  track_session_start(*telemetry, "phone-b", false, {});
  advance(30);
  EXPECT_THAT(open_session_ids(*telemetry), ::testing::UnorderedElementsAre("phone-a", "phone-b"));

  track_session_end(*telemetry, "phone-a", "phone_closed");
  // Only phone-b is still open here, so the loop adds one event.
  for (const auto& id : open_session_ids(*telemetry))
    track_session_end(*telemetry, id, "quit");
  track_session_end(*telemetry, "phone-a", "quit");  // already reported: nothing
  track_session_end(*telemetry, "never", "quit");
  EXPECT_TRUE(open_session_ids(*telemetry).empty());
  ASSERT_TRUE(flush_telemetry(*telemetry, 5s));

  const auto bodies = sent_bodies();
  // Three starts and two ends; the repeated end and the unknown id add nothing.
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_EQ(bodies[0]["properties"]["first_for_phone"], true);
  EXPECT_EQ(bodies[0]["properties"]["phone_os"], "android 14");
  EXPECT_FALSE(bodies[0]["properties"].contains("phone_distinct_id"));
  const json& end_a = bodies[3]["properties"];
  EXPECT_EQ(end_a["reason"], "phone_closed");
  EXPECT_EQ(end_a["duration_s"], 30) << "measured from the second start";
  EXPECT_EQ(end_a["phone_app_version"], "3.2.1");
  EXPECT_EQ(end_a["phone_distinct_id"], "aid-1");
  const json& end_b = bodies[4]["properties"];
  EXPECT_EQ(end_b["reason"], "quit");
  // Phone-b started with empty facts, and empty facts are left out instead of being sent as "".
  EXPECT_FALSE(end_b.contains("phone_os"));
  EXPECT_FALSE(end_b.contains("phone_app_version"));
}

TEST_F(TelemetryTest, FlushGivesUpAtItsLimitBehindASlowPost) {
  auto telemetry = make();
  server_.set_behaviour({.mode = Mode::stall_after_request});
  for (int i = 0; i < 4; ++i)
    track_event(*telemetry, "desktop_check", json::object());
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  // The flush waits behind the stalled post, whose own limit is 5 s, so the 200 ms run out first.
  EXPECT_FALSE(flush_telemetry(*telemetry, 200ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms for timer slack. The upper one stays well under the 5 s of the
  // post, so a flush that waited for the post would fail here.
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
  // The sender thread owns what it reads: it keeps going after the client is gone.
  telemetry.reset();
  // Set before release(), so that the three events still queued meet a server that no longer
  // stalls.
  server_.set_behaviour({});
  server_.release();
  EXPECT_TRUE(server_.wait_for_requests(4, 10s));
}

TEST_F(TelemetryTest, EmptyAnalyticsHostSendsNothing) {
  // Empty whatever the build names: a test never reaches a real service.
  TelemetryOptions options;
  options.service.host.clear();
  options.service.api_key = std::string(kKey);
  options.service.http.test_no_proxy = true;
  options.os_version = OsVersionNumbers{14, 0, 0};
  auto telemetry = new_telemetry(folder_, false, std::move(options));
  track_event(*telemetry, "desktop_first_run", json::object());
  // A flush still succeeds when there is nowhere to post to.
  EXPECT_TRUE(flush_telemetry(*telemetry, 5s));
  EXPECT_TRUE(server_.connections().empty());
}

}  // namespace
}  // namespace ov
