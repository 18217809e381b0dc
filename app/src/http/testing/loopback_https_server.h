// Test-only HTTPS server on 127.0.0.1 with a port of its own. It records every connection
// (the application protocols the client offered, the request it sent) and answers as the test
// tells it: any status, never, by closing, or after reading the body slowly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/testing/loopback_acceptor.h"
#include "http/testing/test_pki.h"

namespace ov::http::testing {

enum class Mode {
  answer,               // read the request, answer with `status`
  stall_before_tls,     // accept the TCP connection, never start TLS
  stall_after_request,  // read the request, answer only after `release()` (or never)
  close_after_request,  // read the request, close without any answer
  read_slowly,          // read the body `slow_chunk` bytes at a time, then answer
};

// The answer to one request target.
struct Reply {
  std::uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside the length and type
};

struct Behaviour {
  Mode mode = Mode::answer;
  std::uint16_t status = 200;
  std::string response_body = "{}";
  // Announce this body length instead of the real one and keep the connection open after the
  // answer: a client that reads the body would wait.
  std::optional<std::size_t> announced_length;
  // Send no length at all: the body ends when the connection closes.
  bool no_length = false;
  std::size_t slow_chunk = 1024;
  std::chrono::milliseconds slow_pause{50};
  // Answers by request target ("/dl/x.json"), in place of `status` and `response_body`.
  std::map<std::string, Reply, std::less<>> routes;
};

struct ReceivedRequest {
  std::string request_line;                                  // "POST /capture/ HTTP/1.1"
  std::string target;                                        // "/capture/"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // First value of the header `name` (case-insensitive), if sent.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Connection {
  std::vector<std::string> alpn_offered;
  std::optional<ReceivedRequest> request;  // none when the request never arrived whole
};

class LoopbackHttpsServer {
 public:
  explicit LoopbackHttpsServer(ServerIdentity identity, Behaviour behaviour = {});
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return acceptor_->port(); }
  // "https://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;
  // "127.0.0.1:<port>"
  [[nodiscard]] std::string host() const;

  void set_behaviour(Behaviour behaviour);
  // Lets every connection held by `stall_after_request` answer.
  void release();

  [[nodiscard]] std::vector<Connection> connections() const;
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  // Waits until `count` whole requests arrived; false when `limit` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void serve(int fd, std::size_t index);

  ServerIdentity identity_;
  void* ssl_ctx_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Behaviour behaviour_;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<Connection> connections_;
  std::optional<LoopbackAcceptor> acceptor_;  // last: its workers use the members above
};

}  // namespace ov::http::testing
