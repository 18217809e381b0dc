// orvanel-linkhost as a child process: its ready line, commands and events, restarts, and a
// refused start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/hex.h"
#include "crypto/random.h"
#include "simulator/phone_sim.h"

namespace {

using namespace std::chrono_literals;

class LinkHost {
 public:
  explicit LinkHost(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
      std::vector<char*> argv{const_cast<char*>(LINKHOST_PATH)};
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(LINKHOST_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~LinkHost() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0)
        close(fd);
    }
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next stdout line, or empty after the time limit.
  std::string line(std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms)
        return {};
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return {};
      char chunk[4096];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0)
        return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line whose JSON has `key` equal to `value` (or just has `key`).
  nlohmann::json until(const std::string& key, const std::string& value = {}) {
    for (;;) {
      std::string text = line();
      if (text.empty())
        return nullptr;
      auto json = nlohmann::json::parse(text, nullptr, false);
      if (json.contains(key) && (value.empty() || json[key] == value))
        return json;
    }
  }

  std::string error_output() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(stderr_, chunk, sizeof chunk)) > 0)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }

  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string buffer_;
};

class LinkHostTest : public ::testing::Test {
 protected:
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ov-linkhost-" + ov::to_hex(ov::random_vector(6)));
  void TearDown() override { std::filesystem::remove_all(root); }
  std::vector<std::string> args(const std::string& keychain = "keychain") {
    return {"--data",     (root / "data").string(),
            "--keychain", (root / keychain).string(),
            "--tcp-port", "0",
            "--udp-port", "0",
            "--name",     "Host Test"};
  }
};

TEST_F(LinkHostTest, ReadyLinePairingAndQuit) {
  LinkHost host(args());
  auto ready = nlohmann::json::parse(host.line());
  ASSERT_TRUE(ready.contains("ready"));
  auto r = ready["ready"];
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(r["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(r["host_id"].get<std::string>().size(), 16u);
  std::uint16_t tcp = r["tcp"];
  std::uint16_t udp = r["udp"];
  EXPECT_NE(tcp, 0);
  EXPECT_NE(udp, 0);

  host.send("open-pairing");
  EXPECT_FALSE(host.until("event", "PairingOpened").is_null());
  host.send("link 127.0.0.1:" + std::to_string(tcp));
  auto link = host.until("link");
  ASSERT_TRUE(link["link"].is_string());
  auto info = ov::sim::read_pairing_link(link["link"].get<std::string>());
  ASSERT_TRUE(info);
  EXPECT_EQ(ov::to_hex(info->fingerprint), r["fingerprint"]);

  auto discovered = ov::sim::discover("127.0.0.1", udp, ov::sim::discovery_request());
  ASSERT_TRUE(discovered);
  EXPECT_EQ(nlohmann::json::parse(*discovered)["name"], "Host Test");

  ov::sim::ConnectOptions options;
  options.port = tcp;
  options.pin = r["fingerprint"];
  auto conn = ov::sim::Connection::open(options);
  ASSERT_TRUE(conn);
  std::promise<std::string> code;
  auto phone = ov::sim::SimPhone::random("Line Phone");
  auto pairing = std::async(std::launch::async, [&] {
    return ov::sim::pair_by_code(**conn, phone, [&](const std::string& c) { code.set_value(c); });
  });
  auto requested = host.until("event", "SasRequested");
  EXPECT_EQ(requested["name"], "Line Phone");
  EXPECT_EQ(requested["code"], code.get_future().get());
  EXPECT_TRUE(requested["request_id"].is_number_unsigned());
  host.send("sas yes");
  auto outcome = pairing.get();
  ASSERT_TRUE(outcome.token) << outcome.refusal.dump();
  auto result = host.until("event", "PairingResult");
  EXPECT_EQ(result, nlohmann::json::parse(
                        R"({"event":"PairingResult","result":"paired","method":"code"})"));

  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(LinkHostTest, RestartKeepsTheIdentityAndAForeignOneStopsTheStart) {
  nlohmann::json first;
  {
    LinkHost host(args());
    first = nlohmann::json::parse(host.line())["ready"];
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  {
    LinkHost host(args());
    auto second = nlohmann::json::parse(host.line())["ready"];
    EXPECT_EQ(second["host_id"], first["host_id"]);
    EXPECT_EQ(second["fingerprint"], first["fingerprint"]);
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  auto identity = root / "data" / "identity.bin";
  auto read_all = [&] {
    std::ifstream in(identity, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::string before = read_all();
  {
    // Another machine: its own keychain key, made by its own first start.
    auto other = args("other-keychain");
    other[1] = (root / "other-data").string();
    LinkHost host(other);
    EXPECT_FALSE(host.line().empty());
    host.send("quit");
    EXPECT_EQ(host.wait_exit(), 0);
  }
  LinkHost host(args("other-keychain"));
  EXPECT_EQ(host.line(2s), "");
  EXPECT_EQ(host.wait_exit(), 1);
  EXPECT_NE(host.error_output().find("not sealed by this Mac's Keychain key"), std::string::npos);
  EXPECT_EQ(read_all(), before);
}

}  // namespace
