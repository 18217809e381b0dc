// The program as a person runs it: the test build started as a child process with HOME in a
// temporary folder, on the test's display, with the link on loopback ports of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/event_poster.h"
#include "http/testing/loopback_https_server.h"
#include "http/testing/test_pki.h"
#include "keychain/file_keychain.h"
#include "main/program_run_fixture.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"

namespace ov::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using testing::count_lines;
using testing::eventually;
using testing::ProgramRun;
using testing::read_file;

TEST_F(ProgramRun, StartsWithBothWindowsShowsMainAndASecondLaunchHandsOver) {
  pid_t pid = launch();
  ASSERT_TRUE(started()) << stderr_of(0);
  EXPECT_EQ(fs::file_size(data_ / "warning.png"), 1042u);
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / ".config/autostart/app.orvanel.desktop.desktop"); }));
  EXPECT_TRUE(eventually([&] { return program_windows(true) == 1; }));
  EXPECT_EQ(program_windows(false), 2u);

  pid_t second = launch({"--hidden"});
  EXPECT_EQ(wait_exit(second), 0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

TEST_F(ProgramRun, HiddenShowsNoWindowAndALaterRunLeavesTheLoginItemAlone) {
  pid_t pid = launch({"--hidden"});
  ASSERT_TRUE(started()) << stderr_of(0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(program_windows(true), 0u);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 0);
  fs::remove(home_ / ".config/autostart/app.orvanel.desktop.desktop");
  pid = launch({"--hidden"});
  ASSERT_TRUE(eventually([&] { return program_windows(false) == 2; }));
  EXPECT_FALSE(fs::exists(home_ / ".config/autostart/app.orvanel.desktop.desktop"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(ProgramRun, AnEmptyPhonesFileStopsStartUp) {
  fs::create_directories(data_);
  std::ofstream(data_ / "phones.bin");
  pid_t pid = launch();
  auto code = wait_exit(pid);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(stderr_of(0).find("Failed to setup app: not sealed by this Mac's Keychain key"),
            std::string::npos)
      << stderr_of(0);
  EXPECT_EQ(fs::file_size(data_ / "phones.bin"), 0u);
}

// A phone saved by an earlier run reconnects, types and holds Shift; SIGTERM runs the quit
// sequence: the key is released, the phone gets its goodbye and the TLS close, the session's
// end reaches the usage-event sink, and the process exits with 0.
TEST_F(ProgramRun, ServesASavedPhoneAndQuitsInOrderOnSigterm) {
  http::testing::TestCa ca;
  http::testing::LoopbackHttpsServer sink(ca.issue({"127.0.0.1"}));
  std::ofstream(home_ / "ca.pem") << ca.cert_pem();
  auto phone = sim::SimPhone::random("Pixel");
  const std::string token(64, 'd');
  fs::create_directories(data_);
  {
    auto keychain = std::make_shared<keychain::FileKeychain>(home_ / ".config/app.orvanel.desktop/keychain");
    PhoneStore store(data_, std::make_unique<KeychainSealer>(keychain),
                     {Phone{phone.id, phone.name, phone.model, token, 1, 2}});
    ASSERT_TRUE(store.save_phones());
  }
  std::ofstream(data_ / "network-asked") << "1";
  pid_t pid = launch({}, {"ORVANEL_TEST_ANALYTICS_HOST=" + sink.host(),
                          "ORVANEL_TEST_ANALYTICS_CA=" + (home_ / "ca.pem").string()});
  ASSERT_TRUE(started()) << stderr_of(0);

  std::optional<Result<std::string>> answer;
  ASSERT_TRUE(eventually([&] {
    answer = sim::discover("127.0.0.1", udp_, sim::discovery_request(), 300ms);
    return answer->ok();
  })) << stderr_of(0);
  EXPECT_EQ(Json::parse(answer->value())["port"], tcp_);

  auto conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(conn) << conn.error().text;
  auto outcome = sim::connect_known(**conn, phone, token);
  ASSERT_TRUE(outcome.accepted) << outcome.error << outcome.refusal.dump();
  ASSERT_TRUE(sim::read_session_start(**conn, false, outcome.first_session_frame));
  ASSERT_TRUE(sim::send_hid(**conn, sim::keyboard_report(0, {0x04})));
  ASSERT_TRUE(sim::send_hid(**conn, sim::keyboard_report(0x02)));
  auto posted_lines = [&] { return count_lines(read_file(home_ / "posted.jsonl")); };
  ASSERT_TRUE(eventually([&] { return posted_lines() >= 3; })) << read_file(home_ / "posted.jsonl");
  const std::size_t held = posted_lines();

  ::kill(pid, SIGTERM);
  auto goodbye = sim::read_until(**conn, 48);
  ASSERT_TRUE(goodbye) << goodbye.error().text;
  EXPECT_EQ(goodbye->json(), Json({{"reason", "quit"}}));
  EXPECT_TRUE((*conn)->wait_closed());
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);

  std::vector<Json> posted;
  std::istringstream lines(read_file(home_ / "posted.jsonl"));
  for (std::string line; std::getline(lines, line);)
    posted.push_back(Json::parse(line)["posted"]);
  ASSERT_GT(posted.size(), held);
  EXPECT_EQ(posted.back()["type"], event_type::kFlagsChanged) << posted.back().dump();

  bool session_end = false;
  for (const auto& request : sink.requests()) {
    auto body = Json::parse(request.body);
    if (body["event"] == "desktop_session_end")
      session_end = body["properties"]["reason"] == "quit";
  }
  EXPECT_TRUE(session_end);
}

}  // namespace
}  // namespace ov::app
