#include "testing/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

namespace ov::testing {

namespace {

// fork and exec with the display's name in DISPLAY; `keep_fd` becomes descriptor 3 of the
// child. stdout and stderr go to /dev/null; no other descriptor is inherited.
pid_t start(const std::vector<std::string>& argv, const std::string& display, int keep_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  if (keep_fd == 3)
    fcntl(3, F_SETFD, 0);
  else if (keep_fd >= 0)
    dup2(keep_fd, 3);
  const int devnull = ::open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  dup2(devnull, STDERR_FILENO);
  // Nothing else of the test's: a server that outlives a test must not hold its sockets.
  ::close_range(keep_fd >= 0 ? 4 : 3, ~0U, 0);
  if (!display.empty())
    setenv("DISPLAY", display.c_str(), 1);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
  // A random number far above the ones servers pick for themselves: a display that a test ends
  // must not come back under the same name from another test's server at once.
  std::random_device random;
  std::uniform_int_distribution<int> numbers(1000, 29999);
  for (int attempt = 0; attempt < 8 && !ok(); ++attempt)
    start_server(numbers(random), width, height);
  if (!ok() && error_.empty())
    error_ = "Xvfb did not start";
}

void VirtualDisplay::start_server(int number, int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t pid = start({"Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-nolisten",
                           "tcp", "-noreset", "-screen", "0", screen},
                          "", fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "Xvfb could not be started";
    return;
  }
  ChildProcess server(pid);
  // The server writes its display number once it takes connections, and exits at once when
  // the number is taken.
  std::string written;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (written.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    written.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const auto newline = written.find('\n');
  if (newline == std::string::npos || newline == 0)
    return;
  server_ = std::move(server);
  name_ = ":" + written.substr(0, newline);
}

int VirtualDisplay::run(const std::vector<std::string>& argv) const {
  if (!ok() || argv.empty())
    return -1;
  const pid_t pid = start(argv, name_, -1);
  if (pid < 0)
    return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string display_for_windows(std::string* why) {
  static std::mutex mutex;
  // Ended by the process's exit, after every test of it.
  static std::unique_ptr<VirtualDisplay> own;
  static std::string failed;
  std::lock_guard lock(mutex);
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    return display;
  if (!own && failed.empty()) {
    own = std::make_unique<VirtualDisplay>(1920, 1080);
    if (own->ok()) {
      ::setenv("DISPLAY", own->name().c_str(), 1);
    } else {
      failed = "DISPLAY is not set and no virtual display could be started (" + own->error() +
               "; Xvfb comes with the package xvfb)";
      own.reset();
    }
  }
  if (!own) {
    if (why != nullptr)
      *why = failed;
    return "";
  }
  return own->name();
}

}  // namespace ov::testing
