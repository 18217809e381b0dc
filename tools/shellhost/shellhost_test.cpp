// The single-instance hand-over between two real launches of the shell host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/virtual_display.h"

namespace {

using namespace std::chrono_literals;

// A shell host with its own HOME and runtime folder; its standard output is read line by line.
class Host {
 public:
  Host(const std::string& home, std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(SHELLHOST_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(SHELLHOST_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Host() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line that starts with `prefix`, or "" after the time limit.
  std::string line_starting(const std::string& prefix, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto at = buffer_.find('\n'); at != std::string::npos; at = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        if (line.starts_with(prefix)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit code, or -1 when it did not end in time.
  int wait_exit(std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

  // Reads the output to its end. The host's web processes inherit its standard output, so the
  // end comes once the last of them has ended too: until then WebKit's network process may
  // still write its cache folder into the host's HOME.
  bool output_ended(std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Removes a test's HOME once every process of its hosts has ended (see output_ended).
void remove_home(const std::string& home, std::initializer_list<Host*> hosts) {
  for (Host* host : hosts) EXPECT_TRUE(host->output_ended()) << "a process of the host still runs";
  std::error_code error;
  std::filesystem::remove_all(home, error);
  EXPECT_FALSE(error) << home << ": " << error.message();
}

TEST(ShellHost, ASecondLaunchHandsOverAndEnds) {
  std::string why;
  if (ov::testing::display_for_windows(&why).empty()) GTEST_SKIP() << "needs a display: " << why;
  std::string home = std::filesystem::temp_directory_path() / ("ov-shellhost-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home + "/run");
  ::chmod((home + "/run").c_str(), 0700);

  Host first(home, {"--no-tray"});
  ASSERT_EQ(first.line_starting("ready"), "ready");
  Host second(home, {"--no-tray", "a b", "\"x\""});
  EXPECT_EQ(second.wait_exit(), 0);
  auto line = first.line_starting("second-launch ");
  ASSERT_FALSE(line.empty());
  auto launch = nlohmann::json::parse(line.substr(14));
  EXPECT_EQ(launch["args"], nlohmann::json::array({SHELLHOST_PATH, "--no-tray", "a b", "\"x\""}));
  EXPECT_FALSE(launch["cwd"].get<std::string>().empty());

  // SIGTERM is an exit request; the host lets it through.
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  remove_home(home, {&first, &second});
}

TEST(ShellHost, TheRestartCodeStartsTheProgramAgain) {
  std::string why;
  if (ov::testing::display_for_windows(&why).empty()) GTEST_SKIP() << "needs a display: " << why;
  std::string home = std::filesystem::temp_directory_path() / ("ov-shellhost-r-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home + "/run");
  ::chmod((home + "/run").c_str(), 0700);
  Host host(home, {"--no-tray", "--restart-once"});
  ASSERT_EQ(host.line_starting("ready"), "ready");
  ASSERT_FALSE(host.line_starting("loaded").empty());
  // The same process, run again from the start with the same arguments, and with nothing of
  // the first run's descriptors.
  EXPECT_EQ(host.line_starting("inherited"), "inherited nothing");
  ASSERT_EQ(host.line_starting("ready"), "ready");
  ASSERT_FALSE(host.line_starting("loaded").empty());
  // Its single-instance socket works again.
  Host second(home, {"--no-tray"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_FALSE(host.line_starting("second-launch ").empty());
  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0);
  remove_home(home, {&host, &second});
}

}  // namespace
