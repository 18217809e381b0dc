// Test-only HTTP proxy on 127.0.0.1 that serves CONNECT tunnels to loopback ports only, so
// that tests can route requests through a proxy the way an environment setting would.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/testing/loopback_acceptor.h"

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
  void serve(int client);

  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  std::optional<LoopbackAcceptor> acceptor_;  // last: its workers use the members above
};

}  // namespace ov::http::testing
