#include "process/process_runner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ov {
namespace {

constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 14> kForeignTools = {
    "open",
    "/usr/bin/open",
    "/usr/libexec/ApplicationFirewall/socketfilterfw",
    "/usr/bin/defaults",
    "/usr/sbin/system_profiler",
    "scutil",
    "/usr/sbin/scutil",
    "/usr/bin/ditto",
    "/usr/bin/pgrep",
    "/bin/ps",
    "/bin/kill",
    "/usr/bin/hdiutil",
    "/bin/sh",
    "/usr/bin/osascript",
};

Status check_runnable(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  if (is_foreign_system_tool(argv[0])) return fail("could not start " + argv[0] + ": not on this system");
  if (argv[0][0] != '/') return fail("could not start " + argv[0] + ": not an absolute path");
  return {};
}

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
};

// A child whose standard output comes back through a pipe.
Result<Spawned> spawn(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the child, whatever a library opened without
  // close-on-exec or another thread opened just before the flag was set: a tool started here
  // would otherwise hold the link's ports for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever the program blocks or ignores.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail("could not start " + argv[0] + ": " + std::strerror(rc));
  }
  return Spawned{pid, fds[0]};
}

}  // namespace

bool is_foreign_system_tool(std::string_view path) {
  for (auto tool : kForeignTools) {
    if (path == tool) return true;
  }
  return false;
}

Result<ProcessOutput> LinuxProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (auto ok = check_runnable(argv); !ok) return ok.error();
  auto spawned = spawn(argv);
  if (!spawned) return spawned.error();
  auto [pid, fd] = *spawned;

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + limit;
  ProcessOutput result;
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    std::size_t room = kMaxOutput - result.out.size();
    result.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fd);

  int status = 0;
  while (!result.timed_out) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The program is the person's (a browser, a settings panel), not a helper of this one: it must
// never be this process's child. A restart ends every child of this process, and a browser the
// person is using would go with them. So a child starts a new session (no terminal's or
// logout's signal to this program's group reaches it) and starts the program as its own child,
// then ends at once; the program is left to the system, and the short-lived middle process is
// reaped here before this returns, so that no zombie stays. Between the forks and the exec only
// calls that are safe in the child of a threaded process are made (the second fork is _Fork); whether the exec worked
// comes back through a close-on-exec pipe.
Status LinuxProcessRunner::start(const std::vector<std::string>& argv) {
  if (auto ok = check_runnable(argv); !ok) return ok;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  char** const env = environ;

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("could not start " + argv[0] + ": " + std::strerror(error));
  }
  if (middle == 0) {
    auto tell = [&](int error) {
      while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
      }
    };
    ::setsid();
    // _Fork, not fork: fork would run the fork handlers that libraries installed, and one that
    // takes a lock another thread of this process held at the first fork would wait for ever.
    const pid_t program = ::_Fork();
    if (program < 0) tell(errno);
    if (program != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0) {
      tell(errno);
      ::_exit(127);
    }
    // Nothing else of this process reaches the program, whatever a library opened without
    // close-on-exec: a browser would otherwise hold the link's ports for as long as it runs.
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    // Default signal handling whatever this program blocks or ignores.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), env);
    tell(errno);
    ::_exit(127);
  }
  ::close(report[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) return fail("could not start " + argv[0] + ": " + std::strerror(error));
  return {};
}

Result<ProcessOutput> FakeProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({argv, limit, true});
  }
  if (!answer_) return fail("could not start " + (argv.empty() ? std::string() : argv[0]));
  return answer_(argv);
}

Status FakeProcessRunner::start(const std::vector<std::string>& argv) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({argv, std::chrono::milliseconds(0), false});
  }
  if (!answer_) return fail("could not start " + (argv.empty() ? std::string() : argv[0]));
  auto r = answer_(argv);
  if (!r) return r.error();
  return {};
}

std::vector<FakeProcessRunner::Call> FakeProcessRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace ov
