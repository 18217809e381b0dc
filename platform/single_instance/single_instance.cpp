#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ov {
namespace {

constexpr std::size_t kMaxHandOver = 256 * 1024;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<uid_t> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits for the fd to be readable (or writable) until the deadline.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(left.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Hands the launch to a running copy over a connected socket; true when it acknowledged.
bool hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd) {
  std::string message = cwd + '\0';
  for (const auto& a : args) message += a + '\0';
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_fd(fd, POLLOUT, deadline)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  while (wait_fd(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 && ack == '1';
  }
  return false;
}

}  // namespace

Result<std::string> runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return std::string(runtime);
  uid_t uid = ::getuid();
  std::string folder = "/tmp/orvanel-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot make " + folder));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text("cannot read " + folder));
  // Someone else may have made it first: only a private folder of our own will do.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    return fail(folder + " is not a private folder of this user");
  }
  return folder;
}

Result<SingleInstance::Outcome> SingleInstance::acquire(SingleInstanceOptions options,
                                                        const std::vector<std::string>& args,
                                                        const std::string& cwd) {
  if (options.folder.empty()) {
    auto folder = runtime_folder();
    if (!folder) return folder.error();
    options.folder = *folder;
  }
  if (!options.peer_uid) options.peer_uid = socket_peer_uid;
  std::string path = options.folder + "/" + options.name + ".sock";
  auto addr = socket_address(path);
  if (!addr) return addr.error();

  // Two launches at the same moment must not both decide they are first: the check and the
  // bind happen under a lock file beside the socket.
  std::string lock_path = options.folder + "/" + options.name + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return fail(errno_text("cannot open " + lock_path));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return fail(errno_text("socket"));
  if (::connect(client, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    bool taken = hand_over(client, args, cwd);
    ::close(client);
    if (!taken) return fail("the running copy did not take the launch");
    return Outcome{nullptr, true};
  }
  int connect_error = errno;
  ::close(client);
  // A socket file that nobody listens on is left over from a copy that ended.
  if (connect_error == ECONNREFUSED) ::unlink(path.c_str());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text("socket"));
  mode_t old_mask = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    auto error = errno_text("cannot listen on " + path);
    ::close(fd);
    return fail(error);
  }
  return Outcome{std::unique_ptr<SingleInstance>(new SingleInstance(fd, path, std::move(options))), false};
}

SingleInstance::SingleInstance(int fd, std::string path, SingleInstanceOptions options)
    : fd_(fd), path_(std::move(path)), options_(std::move(options)) {}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

std::optional<SecondLaunch> SingleInstance::accept_one() {
  int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return std::nullopt;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_peer{peer};
  auto uid = options_.peer_uid(peer);
  if (!uid || *uid != ::getuid()) return std::nullopt;

  std::string message;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    if (n > 0) {
      message.append(buffer, static_cast<std::size_t>(n));
      if (message.size() > kMaxHandOver) return std::nullopt;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(peer, POLLIN, deadline))) continue;
    return std::nullopt;
  }
  if (message.empty() || message.back() != '\0') return std::nullopt;
  SecondLaunch launch;
  std::size_t start = 0;
  bool first = true;
  while (start < message.size()) {
    std::size_t end = message.find('\0', start);
    std::string piece = message.substr(start, end - start);
    if (first) {
      launch.cwd = std::move(piece);
      first = false;
    } else {
      launch.args.push_back(std::move(piece));
    }
    start = end + 1;
  }
  (void)::send(peer, "1", 1, MSG_NOSIGNAL);
  return launch;
}

}  // namespace ov
