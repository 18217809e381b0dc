// Test-only: accepts TCP connections on 127.0.0.1 on a thread of its own and serves each on a
// worker thread. Stopping shuts every connection it knows down, so that workers blocked on
// them return, and joins all threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::http::testing {

class LoopbackAcceptor {
 public:
  // Called on the accepting thread for each new connection, in order; returns the work to run
  // on the connection's worker thread. Throws when it cannot listen.
  using OnAccept = std::function<std::function<void()>(int fd)>;
  LoopbackAcceptor(int backlog, OnAccept on_accept);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  std::uint16_t port() const { return port_; }

  // Registers a descriptor that stopping should shut down (accepted ones are registered).
  void track(int fd);
  // Unregisters and closes `fd`.
  void close(int fd);
  // Idempotent; called by the destructor.
  void stop();

 private:
  void accept_loop();

  OnAccept on_accept_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace ov::http::testing
