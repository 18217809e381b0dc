#include "process/process_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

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
  // The program reads a pipe that only this test writes to: it ends by itself once the test
  // has ended, however it ends, and nothing is left running.
  const std::string pipe = ::testing::TempDir() + "ov-started-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::random_device{}() % 100000);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Writer {
    std::string path;
    int fd;
    ~Writer() {
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  } writer{pipe, ::open(pipe.c_str(), O_RDWR | O_CLOEXEC)};  // read and write: does not wait
  ASSERT_GE(writer.fd, 0);
  ASSERT_TRUE(runner.start({"/usr/bin/cat", pipe}));
  // Started, not merely forked: the exec has happened by the time `start` answers.
  const auto program = process_with_command_line(std::string("/usr/bin/cat") + '\0' + pipe + '\0');
  ASSERT_TRUE(program);
  const auto [parent, session] = parent_and_session(*program);
  EXPECT_NE(parent, ::getpid());
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(child_processes(), std::vector<pid_t>{});
  ::kill(*program, SIGKILL);

  EXPECT_FALSE(runner.start({"/nonexistent/browser", "x"}));
  EXPECT_EQ(child_processes(), std::vector<pid_t>{});
}

// Where the fork handlers of the test's own write the process they run in; -1: nowhere.
std::atomic<int> fork_handler_report{-1};
void report_fork_handler() {
  const int fd = fork_handler_report.load();
  const pid_t self = ::getpid();
  if (fd >= 0) (void)!::write(fd, &self, sizeof self);
}

// Between its fork and the exec the child of a threaded process runs nothing that may take a
// lock another thread held at the fork: the middle process's fork runs no fork handlers (a
// library's handler that locks would hang it for ever).
TEST(LinuxProcessRunner, TheMiddleProcessRunsNoForkHandlers) {
  static std::once_flag installed;
  std::call_once(installed, [] { ::pthread_atfork(report_fork_handler, nullptr, nullptr); });
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
  fork_handler_report = report[1];
  LinuxProcessRunner runner;
  const auto started = runner.start({"/usr/bin/true"});
  fork_handler_report = -1;
  ::close(report[1]);
  ASSERT_TRUE(started) << started.error().text;
  std::vector<pid_t> ran_in;
  for (pid_t pid = 0; ::read(report[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);) ran_in.push_back(pid);
  ::close(report[0]);
  EXPECT_EQ(ran_in, std::vector<pid_t>{::getpid()});  // this process's own fork only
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
