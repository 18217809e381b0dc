#include "process/process_runner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
