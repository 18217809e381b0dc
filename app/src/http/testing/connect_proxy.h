// Test-only HTTP proxy on 127.0.0.1 that serves CONNECT tunnels to loopback ports only, so
// that tests can route requests through a proxy the way an environment setting would.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::http::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  // The request lines of the tunnels asked for ("CONNECT 127.0.0.1:5000 HTTP/1.1").
  [[nodiscard]] std::vector<std::string> tunnels() const;

 private:
  void accept_loop();
  void serve(int client);

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::string> tunnels_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace ov::http::testing
