// The stream every phone connection speaks over: TLS on a TCP socket.
//
// OpenSSL reads and writes the socket itself, never blocking; the stream waits for readiness
// on the socket when OpenSSL asks for it. There are no buffers between the TLS library and the
// socket, and OpenSSL gives its record buffers back while a connection is idle, so an idle
// connection costs little more than its TLS state.
//
// The interface follows asio::ssl::stream where the code base uses it:
//
//   ov::TlsStream stream(std::move(socket), context);        // or (io_context, context)
//   co_await stream.async_handshake(ov::TlsStream::server, as_tuple(use_awaitable));
//   auto [ec, n] = co_await stream.async_read_some(buffer, as_tuple(use_awaitable));
//   auto [ec, n] = co_await stream.async_write_some(buffer, as_tuple(use_awaitable));
//   co_await stream.async_shutdown(as_tuple(use_awaitable));
//
// Rules, as for Asio's own streams:
// - All operations on one stream run on its executor (one strand per connection); at most one
//   read (async_read_some) and one write (async_write_some) may be outstanding at a time, and
//   they may be outstanding together. Handshake and shutdown run alone.
// - An operation never completes inside the call that starts it.
// - Per-operation cancellation (terminal, partial, total) stops a read that is waiting with
//   operation_aborted; bytes the peer sent meanwhile stay in the stream for the next read.
//   lowest_layer().cancel() stops every waiting operation the same way. A write or handshake
//   stopped while waiting may have sent part of a TLS record: after that the stream is only
//   fit to be shut down or closed.
// - A peer that sends the TLS close notification ends the stream with asio::error::eof; one
//   that just closes the TCP connection with asio::ssl::error::stream_truncated. Other TLS
//   failures carry Asio's SSL error category, socket failures the system category.
// - The blocking handshake(), shutdown(), read_some() and write_some() wait on the socket;
//   when the socket is in user non-blocking mode (next_layer().non_blocking(true)),
//   read_some() and write_some() return asio::error::would_block instead of waiting.
#pragma once

#include <cstddef>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/stream_base.hpp>

#include <openssl/ssl.h>

namespace ov {

class TlsStream;

namespace tls_detail {

// What one call into OpenSSL left to do.
enum class Need { nothing, readable, writable };

struct Step {
  Need need = Need::nothing;
  std::error_code ec;
  std::size_t bytes = 0;
};

// What the socket BIO remembers between OpenSSL's calls into it.
struct SocketLink {
  int fd = -1;
  int last_errno = 0;
};

// The first non-empty buffer of a sequence: a TLS read or write moves one at a time.
template <class Buffer, class Buffers>
Buffer first_buffer(const Buffers& buffers) {
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
       ++it) {
    Buffer b(*it);
    if (b.size() != 0)
      return b;
  }
  return {};
}

struct ReadAction {
  asio::mutable_buffer buffer;
  int operator()(SSL* ssl, std::size_t& n) const {
    return SSL_read_ex(ssl, buffer.data(), buffer.size(), &n);
  }
  bool empty() const { return buffer.size() == 0; }
};

struct WriteAction {
  asio::const_buffer buffer;
  int operator()(SSL* ssl, std::size_t& n) const {
    return SSL_write_ex(ssl, buffer.data(), buffer.size(), &n);
  }
  bool empty() const { return buffer.size() == 0; }
};

struct HandshakeAction {
  int operator()(SSL* ssl, std::size_t&) const { return SSL_do_handshake(ssl); }
  bool empty() const { return false; }
};

struct ShutdownAction {
  // Like Asio's stream: once our close notification is out, the second call waits for the
  // peer's, unless SSL_RECEIVED_SHUTDOWN was set to say it is not wanted.
  int operator()(SSL* ssl, std::size_t&) const {
    int result = SSL_shutdown(ssl);
    if (result == 0)
      result = SSL_shutdown(ssl);
    return result;
  }
  bool empty() const { return false; }
};

template <class Action, bool WithBytes>
struct IoOp;

}  // namespace tls_detail

class TlsStream : public asio::ssl::stream_base {
 public:
  using executor_type = asio::any_io_executor;
  using next_layer_type = asio::ip::tcp::socket;
  using lowest_layer_type = next_layer_type::lowest_layer_type;
  using native_handle_type = SSL*;

  TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context);
  // An unconnected socket on `context_or_executor`; connect next_layer() before the handshake.
  template <class ContextOrExecutor>
  requires(!std::is_same_v<std::decay_t<ContextOrExecutor>, asio::ip::tcp::socket>)
      TlsStream(ContextOrExecutor&& context_or_executor, asio::ssl::context& context)
      : TlsStream(asio::ip::tcp::socket(std::forward<ContextOrExecutor>(context_or_executor)),
                  context) {}
  ~TlsStream();

  // Pending operations and OpenSSL's socket link point into the stream: it stays in place.
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  next_layer_type& next_layer() { return socket_; }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  SSL* native_handle() { return ssl_; }

  void handshake(handshake_type type, std::error_code& ec);
  void shutdown(std::error_code& ec);

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, std::error_code& ec) {
    return run_sync(tls_detail::ReadAction{tls_detail::first_buffer<asio::mutable_buffer>(buffers)},
                    ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, std::error_code& ec) {
    return run_sync(tls_detail::WriteAction{tls_detail::first_buffer<asio::const_buffer>(buffers)},
                    ec);
  }

  // Completes void(std::error_code).
  template <class Token>
  auto async_handshake(handshake_type type, Token&& token);

  // Completes void(std::error_code, std::size_t) with at least one byte, or an error.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, std::size_t)>(
        tls_detail::IoOp<tls_detail::ReadAction, true>{
            this, {tls_detail::first_buffer<asio::mutable_buffer>(buffers)}},
        token, socket_);
  }

  // Completes void(std::error_code, std::size_t); writes at most one TLS record's worth.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, std::size_t)>(
        tls_detail::IoOp<tls_detail::WriteAction, true>{
            this, {tls_detail::first_buffer<asio::const_buffer>(buffers)}},
        token, socket_);
  }

  // Sends the TLS close notification (and, like Asio's stream, waits for the peer's unless
  // SSL_RECEIVED_SHUTDOWN is set). Completes void(std::error_code).
  template <class Token>
  auto async_shutdown(Token&& token);

 private:
  template <class Action, bool WithBytes>
  friend struct tls_detail::IoOp;

  // Ties OpenSSL to the socket's descriptor (again, if the socket was opened since).
  std::error_code prepare();
  void set_role(handshake_type type);

  // One call into OpenSSL, its outcome mapped to an error code or to what it waits for.
  template <class Action>
  tls_detail::Step perform(const Action& action) {
    std::size_t n = 0;
    begin_call();
    const int result = action(ssl_, n);
    return finish_call(result, n);
  }
  void begin_call();
  tls_detail::Step finish_call(int result, std::size_t n);

  template <class Action>
  std::size_t run_sync(const Action& action, std::error_code& ec) {
    if ((ec = prepare()))
      return 0;
    if (action.empty())
      return 0;
    for (;;) {
      const tls_detail::Step step = perform(action);
      if (step.need == tls_detail::Need::nothing) {
        ec = step.ec;
        return step.bytes;
      }
      if (socket_.non_blocking()) {
        ec = asio::error::would_block;
        return 0;
      }
      if ((ec = wait_sync(step.need)))
        return 0;
    }
  }
  std::error_code wait_sync(tls_detail::Need need);

  asio::ip::tcp::socket socket_;
  tls_detail::SocketLink link_;
  SSL* ssl_ = nullptr;
};

namespace tls_detail {

// One stream operation: call OpenSSL, and while it asks for the socket to become readable or
// writable, wait for that on the socket (the wait carries the operation's cancellation slot)
// and call again.
template <class Action, bool WithBytes>
struct IoOp {
  TlsStream* stream;
  Action action;
  enum { start, waiting, posted } state = start;
  Step result{};

  template <class Self>
  void operator()(Self& self, std::error_code ec = {}) {
    switch (state) {
      case start:
        // A read has nothing to lose, so it may be cancelled in any way; the others may have
        // sent part of a record already.
        if constexpr (std::is_same_v<Action, ReadAction>)
          self.reset_cancellation_state(asio::enable_total_cancellation());
        else
          self.reset_cancellation_state(asio::enable_partial_cancellation());
        if (std::error_code failed = stream->prepare())
          return finish_posted(self, Step{Need::nothing, failed, 0});
        if (action.empty())
          return finish_posted(self, Step{});
        break;
      case waiting:
        if (ec)
          return finish(self, Step{Need::nothing, ec, 0});
        break;
      case posted:
        return finish(self, result);
    }
    const Step step = stream->perform(action);
    if (step.need == Need::nothing) {
      if (state == start)
        return finish_posted(self, step);
      return finish(self, step);
    }
    if (self.get_cancellation_state().cancelled() != asio::cancellation_type::none) {
      const Step aborted{Need::nothing, asio::error::operation_aborted, 0};
      if (state == start)
        return finish_posted(self, aborted);
      return finish(self, aborted);
    }
    state = waiting;
    stream->socket_.async_wait(
        step.need == Need::readable ? asio::socket_base::wait_read : asio::socket_base::wait_write,
        std::move(self));
  }

  template <class Self>
  void finish_posted(Self& self, Step step) {
    result = step;
    state = posted;
    asio::post(stream->socket_.get_executor(), std::move(self));
  }

  template <class Self>
  void finish(Self& self, const Step& step) {
    if constexpr (WithBytes)
      self.complete(step.ec, step.bytes);
    else
      self.complete(step.ec);
  }
};

}  // namespace tls_detail

template <class Token>
auto TlsStream::async_handshake(handshake_type type, Token&& token) {
  set_role(type);
  return asio::async_compose<Token, void(std::error_code)>(
      tls_detail::IoOp<tls_detail::HandshakeAction, false>{this, tls_detail::HandshakeAction{}},
      token, socket_);
}

template <class Token>
auto TlsStream::async_shutdown(Token&& token) {
  return asio::async_compose<Token, void(std::error_code)>(
      tls_detail::IoOp<tls_detail::ShutdownAction, false>{this, tls_detail::ShutdownAction{}},
      token, socket_);
}

}  // namespace ov
