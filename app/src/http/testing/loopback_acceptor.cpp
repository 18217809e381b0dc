/*
 * Listens on a loopback port chosen by the system and hands each accepted connection to a worker
 * thread. The accepting thread polls the listening socket together with a pipe; `stop` writes to
 * the pipe to end it, then joins it before the workers. `mutex_` guards the list of open
 * descriptors and the stopping flag.
 */
#include "http/testing/loopback_acceptor.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::http::testing {

LoopbackAcceptor::LoopbackAcceptor(int backlog, OnAccept on_accept)
    : on_accept_(std::move(on_accept)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, backlog) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    if (listen_fd_ >= 0)
      ::close(listen_fd_);
    throw std::runtime_error("loopback acceptor: listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  stop();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void LoopbackAcceptor::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
    // Shut down, not closed: workers still use these numbers and close them through `close`. The
    // lock must be released before joining, because `close` takes it.
    for (const int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(wake_fds_[1], &byte, 1);
  acceptor_.join();
  // No worker is added once the acceptor has ended.
  for (auto& w : workers_)
    w.join();
}

void LoopbackAcceptor::track(int fd) {
  std::lock_guard lock(mutex_);
  open_fds_.push_back(fd);
  if (stopping_)
    ::shutdown(fd, SHUT_RDWR);
}

void LoopbackAcceptor::close(int fd) {
  std::lock_guard lock(mutex_);
  // Removing and closing under one lock keeps `stop` from shutting down a number the system has
  // already reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

void LoopbackAcceptor::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
      continue;
    if (fds[1].revents != 0)
      return;
    if ((fds[0].revents & POLLIN) == 0)
      continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard lock(mutex_);
    // `stop` may have run since the poll; a connection added now would miss its shutdown and could
    // block the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back(on_accept_(fd));
  }
}

}  // namespace ov::http::testing
