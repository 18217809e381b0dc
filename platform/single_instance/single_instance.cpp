#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ov {
namespace {

constexpr std::size_t kMaxHandOver = 256 * 1024;
// Hand-overs still arriving at once; a later connection beyond these is turned away.
constexpr std::size_t kMaxPeers = 16;
constexpr auto kHandOverTime = std::chrono::seconds(1);
// Connections the kernel holds for the listening copy until its loop takes them.
constexpr int kBacklog = 64;
// How often a later launch looks again at a lock or a full backlog: neither can be waited on
// with a time limit.
constexpr auto kRetryStep = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

// The socket's own folder under "$HOME/.cache" when there is no private runtime folder.
constexpr const char* kInstanceFolder = "app.orvanel.desktop.instance";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<ucred> socket_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

std::optional<uid_t> socket_peer_uid(int fd) {
  auto peer = socket_peer(fd);
  if (!peer) return std::nullopt;
  return peer->uid;
}

// "process 1234" for the listening copy's messages; empty when the kernel does not say.
std::string peer_process(int fd) {
  auto peer = socket_peer(fd);
  return peer && peer->pid > 0 ? " (process " + std::to_string(peer->pid) + ")" : "";
}

// A folder of this user's alone: a real folder (not a link), owned by the user, no access for
// group or others.
bool private_folder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// The lock beside the socket, waited for until the deadline.
bool lock_until(int fd, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryStep);
  }
}

enum class Reached { connected, nobody, not_taking, failed };

// Connects to a listening copy without blocking: a full backlog (a copy that stopped taking
// connections) is tried again until the deadline instead of waiting for ever.
Reached connect_until(int fd, const sockaddr_un& addr, Clock::time_point deadline, int& error) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Reached::connected;
    error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN) {
      if (Clock::now() >= deadline) return Reached::not_taking;
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    if (error == ENOENT || error == ECONNREFUSED) return Reached::nobody;
    return Reached::failed;
  }
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits for the fd to be readable (or writable) until the deadline.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(left.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

enum class HandOver { taken, refused, no_answer };

// Hands the launch to a running copy over a connected socket: taken when it acknowledged,
// refused when it closed the connection, no_answer when the deadline came first.
HandOver hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd, Clock::time_point deadline) {
  std::string message = cwd + '\0';
  for (const auto& a : args) message += a + '\0';
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (wait_fd(fd, POLLOUT, deadline)) continue;
      return HandOver::no_answer;
    }
    if (n <= 0) return HandOver::refused;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  while (wait_fd(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 && ack == '1' ? HandOver::taken : HandOver::refused;
  }
  return HandOver::no_answer;
}

// The launch in a whole hand-over: the working folder, then the arguments, each ended by NUL.
std::optional<SecondLaunch> parse_hand_over(const std::string& message) {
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
  return launch;
}

}  // namespace

Result<std::string> runtime_folder() {
  // A runtime folder others may enter (a session set up wrongly, a "sudo" that kept another
  // user's variable) is passed over for the private folder in the home.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && private_folder(runtime))
    return std::string(runtime);
  // Without a runtime folder, a private folder in the user's own home: one under /tmp could be
  // made first by another user, who would then decide whether this program starts. The folder
  // holds nothing but the socket and its lock: the web view's cache beside it is opened to
  // others by the web view itself, which must not decide whether the program starts either.
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail("neither XDG_RUNTIME_DIR nor HOME names a private folder");
  const std::string cache = std::string(home) + "/.cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot make " + cache));
  const std::string folder = cache + "/" + kInstanceFolder;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot make " + folder));
  // The folder is this program's alone, so one of this user's that something opened to others
  // is closed again; a link, a file or another user's folder is refused.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); dir >= 0) {
    struct stat st {};
    if (::fstat(dir, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) (void)::fchmod(dir, 0700);
    ::close(dir);
  }
  if (!private_folder(folder)) return fail(folder + " is not a private folder of this user");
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
  const auto deadline = Clock::now() + options.answer_time;
  std::string lock_path = options.folder + "/" + options.name + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return fail(errno_text("cannot open " + lock_path));
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (!lock_until(lock, deadline)) {
    return fail("another launch has held " + lock_path +
                " for too long (a copy that is stopped or hung while it starts); this launch ends");
  }

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (client < 0) return fail(errno_text("socket"));
  int connect_error = 0;
  const Reached reached = connect_until(client, *addr, deadline, connect_error);
  if (reached == Reached::connected) {
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close_client{client};
    auto uid = options.peer_uid(client);
    if (!uid || *uid != ::getuid()) {
      return fail("the socket " + path + " is held by a process of another user; nothing was handed to it");
    }
    switch (hand_over(client, args, cwd, deadline)) {
      case HandOver::taken:
        return Outcome{nullptr, true};
      case HandOver::refused:
        return fail("the running copy" + peer_process(client) + " did not take the launch");
      case HandOver::no_answer:
        break;
    }
    return fail("the running copy" + peer_process(client) +
                " did not answer in time (it may be stopped or hung); no second copy was started");
  }
  ::close(client);
  if (reached == Reached::not_taking) {
    return fail("the running copy takes no connections on " + path +
                " (it may be stopped or hung); no second copy was started");
  }
  if (reached == Reached::failed) {
    errno = connect_error;
    return fail(errno_text("cannot connect to " + path));
  }
  // A socket file that nobody listens on is left over from a copy that ended.
  if (connect_error == ECONNREFUSED) ::unlink(path.c_str());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text("socket"));
  mode_t old_mask = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, kBacklog) != 0) {
    auto error = errno_text("cannot listen on " + path);
    ::close(fd);
    return fail(error);
  }
  int poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.fd = fd;
  if (poll_fd < 0 || ::epoll_ctl(poll_fd, EPOLL_CTL_ADD, fd, &listening) != 0) {
    auto error = errno_text("cannot watch " + path);
    if (poll_fd >= 0) ::close(poll_fd);
    ::close(fd);
    ::unlink(path.c_str());
    return fail(error);
  }
  return Outcome{std::unique_ptr<SingleInstance>(new SingleInstance(fd, poll_fd, path, std::move(options))),
                 false};
}

struct SingleInstance::Peer {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  // When its last bytes arrived; when it connected until it sends any.
  std::chrono::steady_clock::time_point heard;
  std::string message;
};

SingleInstance::SingleInstance(int listen_fd, int poll_fd, std::string path, SingleInstanceOptions options)
    : listen_fd_(listen_fd), poll_fd_(poll_fd), path_(std::move(path)), options_(std::move(options)) {}

SingleInstance::~SingleInstance() {
  while (!peers_.empty()) drop(peers_.size() - 1);
  ::close(poll_fd_);
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

void SingleInstance::drop(std::size_t index) {
  (void)::epoll_ctl(poll_fd_, EPOLL_CTL_DEL, peers_[index].fd, nullptr);
  ::close(peers_[index].fd);
  peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool SingleInstance::drop_longest_silent() {
  // The peer heard from longest ago goes, whether it sent nothing or a piece of a hand-over and
  // then stopped: a real launch sends its whole hand-over at once, so only a stuck or hostile
  // program stalls. One whose bytes arrived since the last read is speaking, and stays.
  std::optional<std::size_t> longest;
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    char byte = 0;
    if (::recv(peers_[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) continue;
    if (!longest || peers_[i].heard < peers_[*longest].heard) longest = i;
  }
  if (!longest) return false;
  drop(*longest);
  return true;
}

void SingleInstance::accept_waiting() {
  for (;;) {
    int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto uid = options_.peer_uid(peer);
    if (!uid || *uid != ::getuid() || (peers_.size() >= kMaxPeers && !drop_longest_silent())) {
      ::close(peer);
      continue;
    }
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.fd = peer;
    if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, peer, &readable) != 0) {
      ::close(peer);
      continue;
    }
    const auto now = Clock::now();
    peers_.push_back(Peer{peer, now + kHandOverTime, now, {}});
  }
}

std::vector<SecondLaunch> SingleInstance::serve() {
  // The epoll set is level-triggered: a peer is ready while it has unread bytes or has ended,
  // the listener while a connection waits, so reading below is all it takes to quiet it. A peer
  // that stays silent never wakes the loop; it is dropped here once its second is up.
  const auto now = Clock::now();
  for (std::size_t i = peers_.size(); i-- > 0;) {
    if (now >= peers_[i].deadline) drop(i);
  }
  accept_waiting();
  std::vector<SecondLaunch> launches;
  for (std::size_t i = peers_.size(); i-- > 0;) {
    Peer& peer = peers_[i];
    bool ended = false, failed = false;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        peer.message.append(buffer, static_cast<std::size_t>(n));
        peer.heard = Clock::now();
        if (peer.message.size() > kMaxHandOver) {
          failed = true;
          break;
        }
        continue;
      }
      if (n == 0) ended = true;
      else if (errno == EINTR) continue;
      else failed = errno != EAGAIN && errno != EWOULDBLOCK;
      break;
    }
    if (ended && !failed) {
      if (auto launch = parse_hand_over(peer.message)) {
        (void)::send(peer.fd, "1", 1, MSG_NOSIGNAL);
        launches.push_back(std::move(*launch));
      }
      drop(i);
    } else if (failed) {
      drop(i);
    }
  }
  // Peers were visited last to first: hand the launches on in the order they connected.
  std::reverse(launches.begin(), launches.end());
  return launches;
}

}  // namespace ov
