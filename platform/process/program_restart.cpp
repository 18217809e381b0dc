#include "process/program_restart.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/descriptors.h"

namespace ov {
namespace {

// The parent in /proc/<pid>/stat: the fourth field, counted after the name's closing ")"
// (the name itself may hold spaces and parentheses).
// Read with plain calls: a process that ends between the open and the read makes the read fail
// (ESRCH), which a stream's buffer answers with an exception.
std::optional<pid_t> parent_of(const std::filesystem::path& stat_file) {
  const int fd = ::open(stat_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string stat(4096, '\0');
  const ssize_t n = ::read(fd, stat.data(), stat.size());
  ::close(fd);
  if (n <= 0)
    return std::nullopt;
  stat.resize(static_cast<std::size_t>(n));
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size())
    return std::nullopt;
  const char* parent = stat.data() + name_end + 4;  // ") S " then the parent
  pid_t value = 0;
  const auto [end, error] = std::from_chars(parent, stat.data() + stat.size(), value);
  if (error != std::errc{})
    return std::nullopt;
  return value;
}

// A child held by a descriptor of its own, so that no signal reaches a stranger that took
// its number after someone else reaped it.
struct HeldChild {
  pid_t pid = 0;
  int pidfd = -1;
};

std::vector<HeldChild> hold_children() {
  std::vector<HeldChild> held;
  for (const pid_t pid : child_processes()) {
    const int fd = ::pidfd_open(pid, 0);
    if (fd < 0)
      continue;  // gone already
    // Still ours now that it is held: the number was not handed on in between.
    if (parent_of(std::filesystem::path("/proc") / std::to_string(pid) / "stat") == ::getpid())
      held.push_back({pid, fd});
    else
      ::close(fd);
  }
  return held;
}

// Reaps the child if it has ended; one that another waiter reaped counts as ended too.
bool reaped(const HeldChild& child, bool wait) {
  siginfo_t info{};
  const int r = ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info,
                         WEXITED | (wait ? 0 : WNOHANG));
  if (r < 0)
    return errno != EINTR;
  return info.si_pid != 0;
}

}  // namespace

std::vector<pid_t> child_processes() {
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end != name.data() + name.size())
      continue;
    if (parent_of(entry.path() / "stat") == self)
      children.push_back(pid);
  }
  return children;
}

void end_child_processes(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  // A child may start another while the first are ending; a few rounds catch those.
  for (int round = 0; round < 3; ++round) {
    auto children = hold_children();
    if (children.empty())
      return;
    for (const auto& child : children)
      ::pidfd_send_signal(child.pidfd, SIGTERM, nullptr, 0);
    const auto deadline = Clock::now() + grace;
    const auto release = [](const HeldChild& child) { ::close(child.pidfd); };
    while (true) {
      std::erase_if(children, [&](const HeldChild& child) {
        const bool ended = reaped(child, false);
        if (ended)
          release(child);
        return ended;
      });
      if (children.empty() || Clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& child : children) {
      ::pidfd_send_signal(child.pidfd, SIGKILL, nullptr, 0);
      while (!reaped(child, true)) {
      }
      release(child);
    }
  }
}

void start_in_place(const std::filesystem::path& program, std::vector<std::string> argv,
                    std::chrono::milliseconds children_grace, const std::function<void()>& last) {
  end_child_processes(children_grace);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& argument : argv)
    args.push_back(argument.data());
  args.push_back(nullptr);
  // The listening sockets among them would keep the new program's ports taken.
  close_above_stderr_on_exec();
  if (last)
    last();
  ::execv(program.c_str(), args.data());
  std::fprintf(stderr, "[restart] cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  std::_Exit(70);
}

}  // namespace ov
