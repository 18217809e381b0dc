/*
 * A small HTTPS server for tests that records what clients send and answers, stalls or hangs up as
 * its `Behaviour` says. The acceptor adds a `Connection` entry per client and starts `serve` on a
 * worker, which does the handshake, reads one request, stores it in that entry and then replies.
 * `mutex_` guards the entries, the behaviour and the two flags, and `changed_` announces their
 * changes. The acceptor's lock is taken before `mutex_`, so code holding `mutex_` must not call
 * the acceptor's locking methods.
 */
#include "http/testing/loopback_https_server.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::http::testing {
namespace {

// Checked before each read, so the data can pass this by up to one buffer.
constexpr std::size_t kMaxHead = 64 * 1024;

SSL_CTX* ctx_of(void* p) {
  return static_cast<SSL_CTX*>(p);
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // `tolower` is undefined for negative values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// OpenSSL writes to the socket without MSG_NOSIGNAL. A client that leaves after the response head
// would otherwise raise SIGPIPE and end the process; with it blocked in this thread the write just
// fails.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int alpn_select(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  // The list belongs to `serve`, which attaches it to the connection before the handshake. ALPN
  // names come with a length byte in front: for "\x02h2\x08http/1.1", 12 bytes, the loop takes
  // "h2", moves to 3, takes "http/1.1" and ends at 12.
  auto* offered = static_cast<std::vector<std::string>*>(SSL_get_app_data(ssl));
  for (unsigned i = 0; i < inlen;) {
    const unsigned n = in[i];
    if (i + 1 + n > inlen)
      break;
    offered->emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
    i += 1 + n;
  }
  // The same format: 8 is the length of "http/1.1", and `sizeof ours - 1` leaves out the literal's
  // closing NUL.
  static const unsigned char ours[] = "\x08http/1.1";
  if (SSL_select_next_proto(const_cast<unsigned char**>(out), outlen, ours, sizeof ours - 1, in,
                            inlen) == OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_OK;
  }
  // The handshake goes on without an agreed protocol.
  return SSL_TLSEXT_ERR_NOACK;
}

bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Expects each line, the last one included, to end in CRLF. Header names, order and repeats are
// kept as sent, so tests can compare them exactly. A header line without a colon rejects the whole
// request.
std::optional<ReceivedRequest> parse_head(const std::string& head) {
  ReceivedRequest req;
  std::size_t pos = head.find("\r\n");
  if (pos == std::string::npos)
    return std::nullopt;
  req.request_line = head.substr(0, pos);
  const std::size_t first_space = req.request_line.find(' ');
  if (first_space != std::string::npos) {
    const std::size_t second_space = req.request_line.find(' ', first_space + 1);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives "/x". With no second space the
    // count becomes huge and `substr` takes the rest of the line.
    req.target = req.request_line.substr(first_space + 1, second_space - first_space - 1);
  }
  pos += 2;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos)
      break;
    const std::string line = head.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      return std::nullopt;
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ')
      ++v;
    req.headers.emplace_back(line.substr(0, colon), line.substr(v));
    pos = end + 2;
  }
  return req;
}

}  // namespace

// The first match wins when a name is repeated.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name))
      return value;
  }
  return std::nullopt;
}

LoopbackHttpsServer::LoopbackHttpsServer(ServerIdentity identity, Behaviour behaviour)
    : identity_(std::move(identity)), behaviour_(std::move(behaviour)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx)
    throw std::runtime_error("loopback server: SSL_CTX_new");
  ssl_ctx_ = ctx;
  if (SSL_CTX_use_certificate(ctx, identity_.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, identity_.key.get()) != 1) {
    throw std::runtime_error("loopback server: certificate");
  }
  SSL_CTX_set_alpn_select_cb(ctx, &alpn_select, nullptr);

  // Started last, since a client can be accepted as soon as this exists and its worker uses the
  // TLS context.
  acceptor_.emplace(64, [this](int fd) {
    // Under the acceptor's lock, in accept order: connections_ lists them as they came.
    std::lock_guard lock(mutex_);
    connections_.emplace_back();
    // An index stays valid when the vector grows; a reference to the entry would not.
    const std::size_t index = connections_.size() - 1;
    return std::function<void()>([this, fd, index] { serve(fd, index); });
  });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // Needed before the acceptor goes: shutting sockets down does not wake a worker waiting on
    // `changed_`, and joining it would hang. The context is freed after that join because workers
    // use it.
    stopping_ = true;
  }
  changed_.notify_all();
  acceptor_.reset();
  SSL_CTX_free(ctx_of(ssl_ctx_));
}

std::string LoopbackHttpsServer::host() const {
  return "127.0.0.1:" + std::to_string(acceptor_->port());
}

std::string LoopbackHttpsServer::url(std::string_view path) const {
  return "https://" + host() + std::string(path);
}

void LoopbackHttpsServer::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
  // Clears an earlier release, so the next stalled request waits for a new one.
  released_ = false;
}

void LoopbackHttpsServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<Connection> LoopbackHttpsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Ordered by when the connections were accepted, not by when the requests were complete.
std::vector<ReceivedRequest> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedRequest> out;
  for (const auto& c : connections_) {
    if (c.request)
      out.push_back(*c.request);
  }
  return out;
}

bool LoopbackHttpsServer::wait_for_requests(std::size_t count,
                                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Returns false if the limit passes with fewer than `count` complete requests.
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(connections_.begin(), connections_.end(),
                             [](const Connection& c) { return c.request.has_value(); })) >= count;
  });
}

void LoopbackHttpsServer::serve(int fd, std::size_t index) {
  block_sigpipe();
  Behaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so a later `set_behaviour` does not change a connection already being
    // served.
    behaviour = behaviour_;
  }
  // Returns false when the server is stopping, even if it was released too. With `until_released`
  // false it waits for the stop alone.
  const auto wait_until_stopped_or_released = [&](bool until_released) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (until_released && released_); });
    return !stopping_;
  };

  if (behaviour.mode == Mode::stall_before_tls) {
    wait_until_stopped_or_released(false);
    acceptor_->close(fd);
    return;
  }
  if (behaviour.mode == Mode::read_slowly) {
    // A small receive buffer, set before any data is read, keeps the kernel from taking in much of
    // the body while this side reads slowly, so the client feels the delay.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }

  std::vector<std::string> offered;
  SSL* ssl = SSL_new(ctx_of(ssl_ctx_));
  SSL_set_app_data(ssl, &offered);
  SSL_set_fd(ssl, fd);
  const bool handshake = SSL_accept(ssl) == 1;
  {
    std::lock_guard lock(mutex_);
    // Stored after a failed handshake as well, so tests can see what a client offered before it
    // refused the certificate.
    connections_[index].alpn_offered = offered;
  }
  changed_.notify_all();

  std::optional<ReceivedRequest> request;
  if (handshake) {
    std::string data;
    char buf[16 * 1024];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0)
        break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // Keeps the CRLF of the last header. For "POST / HTTP/1.1", "Host: a" and the blank line,
    // `head_end` is 24: the head is 26 bytes and the body starts at 28.
    if (head_end != std::string::npos)
      request = parse_head(data.substr(0, head_end + 2));
    if (request) {
      // Without a content-length the request counts as having no body.
      std::size_t length = 0;
      if (auto cl = request->header("content-length"))
        length = std::stoul(*cl);
      // A client that sent this header holds its body back for a while; the interim answer lets it
      // go on at once.
      if (auto expect = request->header("expect"); expect && iequal(*expect, "100-continue")) {
        write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      // The last read may have brought in the start of the body along with the head.
      std::string body = data.substr(head_end + 4);
      bool whole = true;
      while (body.size() < length) {
        std::size_t want = std::min(sizeof buf, length - body.size());
        if (behaviour.mode == Mode::read_slowly) {
          want = std::min(want, behaviour.slow_chunk);
          std::unique_lock lock(mutex_);
          // The wait gives up `mutex_` for the pause and ends early when the server stops, leaving
          // the body short.
          if (changed_.wait_for(lock, behaviour.slow_pause, [&] { return stopping_; }))
            break;
        }
        const int n = SSL_read(ssl, buf, static_cast<int>(want));
        if (n <= 0) {
          whole = false;
          break;
        }
        body.append(buf, static_cast<std::size_t>(n));
      }
      // A body cut off by the client or by stopping drops the request, so `requests` lists
      // complete ones only.
      if (!whole || body.size() < length) {
        request.reset();
      } else {
        request->body = std::move(body);
      }
    }
  }
  if (request) {
    {
      std::lock_guard lock(mutex_);
      // Stored before the reply is sent, so a test that has its status can read `requests` without
      // waiting.
      connections_[index].request = request;
    }
    changed_.notify_all();
    // With `close_after_request` this stays false and the connection closes without a reply.
    bool answer = behaviour.mode == Mode::answer || behaviour.mode == Mode::read_slowly;
    if (behaviour.mode == Mode::stall_after_request)
      answer = wait_until_stopped_or_released(true);
    if (answer) {
      Reply reply{behaviour.status, behaviour.response_body, {}};
      // A route for this exact target replaces the status, body and headers together.
      if (auto route = behaviour.routes.find(request->target); route != behaviour.routes.end())
        reply = route->second;
      // May differ from what is sent: a body of "{" with 100000 announced leaves the client 99,999
      // bytes short.
      const std::size_t length = behaviour.announced_length.value_or(reply.body.size());
      std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
      for (const auto& [name, value] : reply.headers)
        response += name + ": " + value + "\r\n";
      response += "content-type: application/json\r\n";
      if (!behaviour.no_length)
        response += "content-length: " + std::to_string(length) + "\r\n";
      response += "connection: close\r\n\r\n" + reply.body;
      const bool written = write_all(ssl, response);
      // Keeps the connection open until the server stops, so a client waiting for the rest gets
      // neither data nor a close.
      if (behaviour.announced_length)
        wait_until_stopped_or_released(false);
      // OpenSSL forbids a shutdown after a fatal error on the connection, which a failed write may
      // have been.
      if (written)
        SSL_shutdown(ssl);
    }
  }
  // `SSL_set_fd` leaves the descriptor with its owner, so freeing this does not close it; the
  // acceptor does, and takes it off its list.
  SSL_free(ssl);
  acceptor_->close(fd);
}

}  // namespace ov::http::testing
