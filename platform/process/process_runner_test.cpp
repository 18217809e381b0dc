#include "process/process_runner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "process/program_restart.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(LinuxProcessRunner, RunsByAbsolutePathAndCollectsOutput) {
  LinuxProcessRunner runner;
  auto r = runner.run({"/bin/echo", "a b", "$HOME;"}, 5s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b $HOME;\n");  // arguments reach the program untouched, no shell
  auto f = runner.run({"/bin/false"}, 5s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->exit_code, 1);
}

TEST(LinuxProcessRunner, RefusesWhatItMustNotStart) {
  LinuxProcessRunner runner;
  for (const char* program : {"/usr/bin/pgrep", "/bin/ps", "/bin/kill", "/bin/sh", "/usr/bin/open", "echo", ""}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(runner.run({program, "x"}, 1s));
    EXPECT_FALSE(runner.start({program, "x"}));
  }
  EXPECT_FALSE(runner.run({}, 1s));
  EXPECT_FALSE(runner.run({"/nonexistent/tool"}, 1s));
}

TEST(LinuxProcessRunner, KillsAChildAtTheTimeLimit) {
  LinuxProcessRunner runner;
  auto start = std::chrono::steady_clock::now();
  auto r = runner.run({"/usr/bin/sleep", "30"}, 200ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->exit_code.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A descriptor open without close-on-exec (a library's, or one that another thread opened a
// moment before setting the flag) stays behind: the child gets its three standard streams only.
TEST(LinuxProcessRunner, TheChildGetsOnlyItsStandardStreams) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(listener, 3);
  ASSERT_GE(file, 3);
  LinuxProcessRunner runner;
  auto r = runner.run({ORVANEL_FD_LIST_PATH}, 5s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->out, "0\n1\n2\n");
  ::close(listener);
  ::close(file);
}

// The process whose command line is `argv`, joined as /proc shows it.
std::optional<pid_t> process_with_command_line(const std::string& joined) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    const std::string line{std::istreambuf_iterator<char>(in), {}};
    if (line == joined) return std::stoi(entry.path().filename().string());
  }
  return std::nullopt;
}

// "ppid sid" of a process, from /proc/<pid>/stat after the name.
std::pair<pid_t, pid_t> parent_and_session(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return {parent, session};
}

// A program started for the person is none of this process's children, not even an ended
// middle one, and sits in a session of its own: a restart, which ends every child, or a signal
// to this program's session leaves it running.
TEST(LinuxProcessRunner, AStartedProgramIsNeverAChild) {
  LinuxProcessRunner runner;
  const std::string mark = std::to_string(std::random_device{}() % 100000) + ".5";
  ASSERT_TRUE(runner.start({"/usr/bin/sleep", mark}));
  // Started, not merely forked: the exec has happened by the time `start` answers.
  const auto program = process_with_command_line(std::string("/usr/bin/sleep") + '\0' + mark + '\0');
  ASSERT_TRUE(program);
  const auto [parent, session] = parent_and_session(*program);
  EXPECT_NE(parent, ::getpid());
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(child_processes(), std::vector<pid_t>{});
  ::kill(*program, SIGKILL);

  EXPECT_FALSE(runner.start({"/nonexistent/browser", "x"}));
  EXPECT_EQ(child_processes(), std::vector<pid_t>{});
}

TEST(FakeProcessRunner, RecordsCallsAndAnswers) {
  FakeProcessRunner none;
  EXPECT_FALSE(none.run({"/usr/bin/x"}, 1s));
  FakeProcessRunner runner([](const std::vector<std::string>& argv) -> Result<ProcessOutput> {
    return ProcessOutput{0, false, argv.back()};
  });
  auto r = runner.run({"/usr/bin/x", "hello"}, 3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "hello");
  EXPECT_TRUE(runner.start({"/usr/bin/y"}));
  ASSERT_EQ(runner.calls().size(), 2u);
  EXPECT_EQ(runner.calls()[0].limit, 3s);
  EXPECT_FALSE(runner.calls()[1].waited);
}

}  // namespace
}  // namespace ov
