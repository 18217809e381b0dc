// Test support: the program as a person runs it. The test build is started as a child process
// with HOME in a temporary folder, on the test's display, with the link on loopback ports of
// its own and no session bus unless the test gives one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

extern char** environ;

namespace ov::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 makes the kernel pick an unused port, which local_endpoint then reports. The
// socket closes on return, which leaves the port for the child to bind.
template <class Socket>
inline std::uint16_t free_port() {
  asio::io_context io;
  Socket socket(io, typename Socket::protocol_type::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

// Polls every 20 ms. The condition is tested before the clock, so it runs at least once even with
// a limit of zero, and a slow call can overrun the limit.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file that can't be opened reads as empty text, just like an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output of a command run on the test's display.
inline std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    // fgets takes at most 255 characters, so a longer line arrives in pieces that join up again
    // here.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

// Blank lines don't count: two ids with an empty line between them give 2.
inline std::size_t count_lines(const std::string& text) {
  std::size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines += !line.empty();
  return lines;
}

// The constructor gives each test its own folder and ports, launch records the children in pids_,
// and the destructor kills those still running before it removes the folder they write to.
class ProgramRun : public ::testing::Test {
 protected:
  ProgramRun() {
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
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
      // Signal 0 only tests that the pid exists. A child already collected by wait_exit is passed
      // over; one that ended without being waited for still counts as existing, and waitpid then
      // clears it.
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

  // `extra_env` entries ("NAME=value") take the place of the defaults of the same name.
  pid_t launch(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      // The XDG_ variables go as well, since an inherited XDG_DATA_HOME would take precedence over
      // HOME and lead away from data_.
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
    for (auto& e : extra_env) {
      // The '=' is kept in the name, so replacing HOME= leaves a variable such as HOMEPAGE= alone.
      // Each entry must therefore contain one.
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    std::vector<std::string> argv{ORVANEL_TESTBUILD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These arrays point into the strings of argv and env, so both lists must be complete by now
    // and stay unchanged until the spawn. Each array ends with a null pointer, as posix_spawn
    // requires.
    std::vector<char*> argp, envp;
    for (auto& a : argv)
      argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The size is read before this child is added, so the first launch writes stderr-0 and the
    // second stderr-1, matching the index stderr_of takes.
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
          // While the child runs, WNOHANG makes this return 0 and the polling goes on. Success
          // also reaps the child, so a second wait for the same pid runs to its limit and gives
          // none.
          if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
          // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

  bool started() {
    return eventually([&] {
      // With an error code, exists answers false on a failure instead of throwing out of the poll.
      std::error_code error;
      return fs::exists(data_ / "warning.png", error) && fs::exists(data_ / "telemetry-id", error);
    });
  }

  std::size_t program_windows(bool only_visible) {
    // xdotool prints one window id per line, so the line count is the window count. The anchored
    // pattern leaves out longer titles.
    return count_lines(run_text(std::string("xdotool search ") + (only_visible ? "--onlyvisible " : "") +
                                "--name '^Orvanel$' 2>/dev/null"));
  }

  fs::path home_;
  fs::path data_;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
  std::vector<pid_t> pids_;
};

}  // namespace ov::app::testing
