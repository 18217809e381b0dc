#include "process/process_runner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

Result<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2] = {-1, -1};
  if (capture && ::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the child, whatever a library opened without
  // close-on-exec or another thread opened just before the flag was set: a browser started here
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
  if (capture) ::close(fds[1]);
  if (rc != 0) {
    if (capture) ::close(fds[0]);
    return fail("could not start " + argv[0] + ": " + std::strerror(rc));
  }
  return Spawned{pid, capture ? fds[0] : -1};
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
  auto spawned = spawn(argv, true);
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

Status LinuxProcessRunner::start(const std::vector<std::string>& argv) {
  if (auto ok = check_runnable(argv); !ok) return ok;
  auto spawned = spawn(argv, false);
  if (!spawned) return spawned.error();
  pid_t pid = spawned->pid;
  // Reap it when it ends so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
