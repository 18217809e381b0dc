/*
 * Starts a dbus-daemon for one test, reads through a pipe the address it prints, and runs other
 * programs against that address. Each child goes through spawn_process, which rewrites the bus
 * variables and closes inherited descriptors. Long-lived children are then held by a ChildProcess
 * that ends and reaps them, while short queries are waited for in run_to_end. A failed start
 * leaves the address empty, so ok() is false and spawn answers an empty handle.
 */
#include "testing/private_bus.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ov::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of a child: ours, with both bus addresses pointing at the private bus.
std::vector<std::string> child_environment(const std::string& address) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  // With an empty address, as for the daemon itself, the child gets neither variable.
  if (!address.empty()) {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
  }
  return env;
}

// The pointers reach into `strings`, which must stay alive and unchanged until the spawn call
// returns; the null at the end is what exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawnp with optional stdout redirection to `stdout_fd`; -1 on failure.
pid_t spawn_process(std::vector<std::string> argv, const std::string& address, int stdout_fd,
                    bool quiet_stderr = false) {
  auto env = child_environment(address);
  auto argv_p = pointers(argv);
  auto env_p = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so stdout is in place before descriptors from 3
  // up, `stdout_fd` among them, are closed.
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  }
  if (quiet_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The bus and its services get nothing else of the test's (its servers, its phones).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // The error comes back as the result, not in errno, and `pid` counts only when it is 0.
  int rc = posix_spawnp(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs a program to its end and answers its exit status (-1 when it could not run).
int run_to_end(std::vector<std::string> argv, const std::string& address) {
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn_process(std::move(argv), address, devnull, true);
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; without the retry the child would stay unreaped and `status`
  // would be read unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first, or its pid would be lost and nobody would reap it;
    // this can block for about 3 seconds.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

void ChildProcess::stop() {
  // kill() with 0 or -1 would signal the whole process group or every process it may reach, so an
  // empty handle must stop here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(3);
  while (true) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Besides the reaped child, an error such as ECHILD ends the loop, since there is nothing left
    // to wait for; EINTR tries again.
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

namespace {

// Names no service folder, so the bus has no service files to start programs from; the policy lets
// a mock own any name.
constexpr const char* kBareSessionConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::~PrivateBus() {
  daemon_.stop();
  if (!config_file_.empty())
    ::unlink(config_file_.c_str());
}

PrivateBus::PrivateBus(BusServices services) {
  std::string config_option = "--session";
  if (services == BusServices::none) {
    char path[] = "/tmp/ov-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    // Each early return from here on leaves `address_` empty and the reason in `error_`.
    if (fd < 0) {
      error_ = std::string("mkstemp: ") + std::strerror(errno);
      return;
    }
    config_file_ = path;
    const std::string text = kBareSessionConfig;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
      error_ = "the bus configuration could not be written";
      return;
    }
    config_option = "--config-file=" + config_file_;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The daemon prints its address on the descriptor it is given; dup2 in the child clears
  // close-on-exec for that one descriptor.
  pid_t pid = spawn_process({"dbus-daemon", config_option, "--nofork", "--nopidfile", "--print-address=1"}, "", fds[1], true);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "dbus-daemon could not be started";
    return;
  }
  daemon_ = ChildProcess(pid);
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // The address may arrive in pieces, so reading goes on to the newline. Polling in steps of 100
  // ms lets the 10 second deadline be checked even when the daemon stays silent.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The test's copy of the write end is closed by now, so a daemon that exits early shows as end
    // of file and ends the wait at once.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  auto nl = line.find('\n');
  if (nl == std::string::npos) {
    error_ = "dbus-daemon printed no address";
    daemon_.stop();
    return;
  }
  address_ = line.substr(0, nl);
}

ChildProcess PrivateBus::spawn(const std::vector<std::string>& argv) {
  // Without a bus the child would start with no bus address and could fall back to a default one.
  if (!ok()) return {};
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn_process(argv, address_, devnull);
  if (devnull >= 0) ::close(devnull);
  return pid < 0 ? ChildProcess() : ChildProcess(pid);
}

bool PrivateBus::name_has_owner(const std::string& name) {
  // GetNameOwner answers an error for a name without an owner, and dbus-send then exits with a
  // non-zero status. A dbus-send that could not run counts as no owner too.
  return run_to_end({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:" + name},
                    address_) == 0;
}

ChildProcess PrivateBus::start_mock(const std::vector<std::string>& args, const std::string& wait_for_name,
                                    std::chrono::milliseconds limit) {
  // Debian's interpreter, which has python3-dbusmock, whatever python3 comes first on PATH.
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess mock = spawn(argv);
  if (!mock.running()) return mock;
  auto deadline = Clock::now() + limit;
  // The name is the sign that the mock is ready, since running() only tells that a pid is held.
  // Each check runs a dbus-send to its end, so the wait can pass `limit` by the length of one
  // check.
  while (Clock::now() < deadline) {
    if (name_has_owner(wait_for_name)) return mock;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  mock.stop();
  return {};
}

}  // namespace ov::testing
