// The program as a person runs it: the test build started as a child process with HOME in a
// temporary folder, on the test's display, with the link on loopback ports of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/event_poster.h"
#include "http/testing/loopback_https_server.h"
#include "http/testing/test_pki.h"
#include "keychain/file_keychain.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"

extern char** environ;

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

template <class Socket>
std::uint16_t free_port() {
  asio::io_context io;
  Socket socket(io, typename Socket::protocol_type::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a command run on the test's display.
std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

std::size_t count_lines(const std::string& text) {
  std::size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines += !line.empty();
  return lines;
}

class ProgramRun : public ::testing::Test {
 protected:
  ProgramRun() {
    std::string pattern = (fs::temp_directory_path() / "ov-e2e-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    data_ = home_ / ".local/share/app.orvanel.desktop";
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    tcp_ = free_port<asio::ip::tcp::acceptor>();
    udp_ = free_port<asio::ip::udp::socket>();
  }
  ~ProgramRun() override {
    for (pid_t pid : pids_) {
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    fs::remove_all(home_);
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display (./dev test runs the tests under Xvfb)";
  }

  pid_t launch(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
    env.push_back("ORVANEL_TEST_TCP_PORT=" + std::to_string(tcp_));
    env.push_back("ORVANEL_TEST_UDP_PORT=" + std::to_string(udp_));
    env.push_back("ORVANEL_TEST_BIND=127.0.0.1");
    env.push_back("ORVANEL_TEST_POSTED=" + (home_ / "posted.jsonl").string());
    for (auto& e : extra_env)
      env.push_back(e);
    std::vector<std::string> argv{ORVANEL_TESTBUILD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv)
      argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = (home_ / ("stderr-" + std::to_string(pids_.size()))).string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids_.push_back(pid);
    return pid;
  }

  std::string stderr_of(std::size_t launch_index) {
    return read_file(home_ / ("stderr-" + std::to_string(launch_index)));
  }

  // The exit status; none when it did not end in time. A signal shows as 128 + its number.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 15s) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

  bool started() {
    return eventually([&] {
      std::error_code error;
      return fs::exists(data_ / "warning.png", error) && fs::exists(data_ / "telemetry-id", error);
    });
  }

  std::size_t program_windows(bool only_visible) {
    return count_lines(run_text(std::string("xdotool search ") + (only_visible ? "--onlyvisible " : "") +
                                "--name '^Orvanel$' 2>/dev/null"));
  }

  fs::path home_;
  fs::path data_;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
  std::vector<pid_t> pids_;
};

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
