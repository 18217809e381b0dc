/*
 * Answers CONNECT requests by opening a connection to the named loopback port and copying bytes
 * both ways until one side closes. The acceptor runs `serve` on a worker thread per client; the
 * request lines it records are shared with the test's thread under `mutex_`. Both sockets are
 * registered with the acceptor, so that stopping it wakes a worker blocked on either.
 */
#include "http/testing/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::http::testing {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would end the test
    // process. A send may take part of the data, hence the loop.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  acceptor_.emplace(16, [this](int fd) { return [this, fd] { serve(fd); }; });
}

// `acceptor_` is destroyed first, being declared last, and joins the workers while the mutex and
// list they use still exist.
ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_->port());
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  int upstream = -1;
  // Only "CONNECT 127.0.0.1:<port> ..." is served: tests never leave this host.
  const std::string prefix = "CONNECT 127.0.0.1:";
  if (line.starts_with(prefix)) {
    // `stoul` stops at the space: "5000 HTTP/1.1" gives 5000.
    upstream = connect_loopback(static_cast<std::uint16_t>(std::stoul(line.substr(prefix.size()))));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a client that got through the tunnel finds its line
    // in `tunnels`.
    tunnels_.push_back(line);
  }
  if (upstream >= 0)
    acceptor_->track(upstream);
  if (upstream >= 0 && send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);
    bool open = send_all(upstream, early);
    while (open) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        break;
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0)
          continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // A hang-up also sets `revents`; `recv` then returns 0 and the tunnel ends. `1 - i` picks
        // the other side.
        open = n > 0 && send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
  } else {
    send_all(client, "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
  }
  for (const int fd : {client, upstream}) {
    if (fd >= 0)
      acceptor_->close(fd);
  }
}

}  // namespace ov::http::testing
