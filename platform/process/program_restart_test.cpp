// Each case runs in a death-test child: the children it starts are that child's, and its exec
// or exit ends it.
#include "process/program_restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace ov {
namespace {

pid_t start_child(const char* script) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

TEST(ProgramRestart, StartsTheProgramWithOnlyTheStandardDescriptors) {
  const int kept = ::open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(kept, 3);
  const std::string script = "[ -e /proc/$$/fd/" + std::to_string(kept) + " ] && exit 3; exit 7";
  EXPECT_EXIT(start_in_place("/bin/sh", {"sh", "-c", script}, std::chrono::milliseconds(300)),
              ::testing::ExitedWithCode(7), "");
  ::close(kept);
}

// Stand-ins for the windows' web helpers: one that ends when asked, one that does not, one
// that has ended already.
TEST(ProgramRestart, EndsAndReapsEveryChildProcess) {
  EXPECT_EXIT(
      {
        const std::string trapped = ::testing::TempDir() + "ov-trapped-" + std::to_string(::getpid());
        const pid_t polite = start_child("exec sleep 10");
        const pid_t stubborn =
            start_child(("trap '' TERM; : > '" + trapped + "'; while :; do sleep 1; done").c_str());
        const pid_t ended = start_child("exit 0");
        // The third has ended (left unreaped), and the second has set its trap.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        while (::access(trapped.c_str(), F_OK) != 0)
          ::usleep(1000);
        ::unlink(trapped.c_str());
        const auto listed = child_processes();
        const bool all_listed = listed.size() == 3;
        end_child_processes(std::chrono::milliseconds(300));
        int left = 0;
        for (const pid_t child : {polite, stubborn, ended}) {
          // Reaped: no longer a child of ours at all, not even a zombie.
          if (::waitpid(child, nullptr, WNOHANG) != -1 || errno != ECHILD)
            ++left;
        }
        std::_Exit(all_listed && left == 0 && child_processes().empty() ? 7 : 3);
      },
      ::testing::ExitedWithCode(7), "");
}

// The restarted program inherits no child of the old one, not even an ended one.
TEST(ProgramRestart, TheRestartedProgramHasNoChildren) {
  const std::string script =
      "for s in /proc/[0-9]*/stat; do read -r stat < $s 2>/dev/null || continue; "
      "set -- ${stat##*) }; [ \"$2\" = $$ ] && exit 3; done; exit 7";
  EXPECT_EXIT(
      {
        start_child("exec sleep 10");
        start_child("exit 0");
        start_in_place("/bin/sh", {"sh", "-c", script}, std::chrono::milliseconds(300));
      },
      ::testing::ExitedWithCode(7), "");
}

// What must be let go last (the single-instance socket) is let go once every child has ended,
// and the program starts right after.
TEST(ProgramRestart, WhatIsLetGoLastGoesOnceTheChildrenHaveEnded) {
  EXPECT_EXIT(
      {
        (void)start_child("exec sleep 10");
        (void)start_child("trap '' TERM; while :; do sleep 1; done");
        start_in_place("/bin/sh", {"sh", "-c", "exit \"$0\""}, std::chrono::milliseconds(300),
                       [] { std::_Exit(child_processes().empty() ? 7 : 3); });
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(start_in_place("/bin/sh", {"sh", "-c", "exit 9"}, std::chrono::milliseconds(300),
                             [] {}),
              ::testing::ExitedWithCode(9), "");
}

TEST(ProgramRestart, AProgramThatCannotStartEndsTheProcess) {
  EXPECT_EXIT(start_in_place("/nonexistent/orvanel-desktop", {"orvanel-desktop"}, std::chrono::milliseconds(300)),
              ::testing::ExitedWithCode(70), "cannot start /nonexistent/orvanel-desktop");
}

}  // namespace
}  // namespace ov
