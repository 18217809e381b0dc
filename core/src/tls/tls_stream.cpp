#include "tls/tls_stream.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "common/fault.h"

namespace ov {
namespace {

using tls_detail::Need;
using tls_detail::SocketLink;
using tls_detail::Step;

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the peer
// has reset; this one sends with MSG_NOSIGNAL, as Asio's sockets do, and remembers errno for
// the error mapping. Every call is non-blocking on its own (MSG_DONTWAIT) whatever mode the
// descriptor is in: Asio puts the descriptor back into blocking mode when the user
// non-blocking flag is cleared (as poll_frame does), and a stream operation must never block
// the thread that runs it.
SocketLink* link_of(BIO* bio) {
  return static_cast<SocketLink*>(BIO_get_data(bio));
}

int clamp_length(int length) {
  return length < 0 ? 0 : length;
}

int bio_write(BIO* bio, const char* data, int length) {
  SocketLink* link = link_of(bio);
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(link->fd, data, static_cast<std::size_t>(clamp_length(length)),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    link->last_errno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      BIO_set_retry_write(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int length) {
  SocketLink* link = link_of(bio);
  BIO_clear_retry_flags(bio);
  const ssize_t n =
      ::recv(link->fd, data, static_cast<std::size_t>(clamp_length(length)), MSG_DONTWAIT);
  if (n < 0) {
    link->last_errno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(n);
}

int bio_puts(BIO* bio, const char* text) {
  return bio_write(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

long bio_ctrl(BIO* bio, int command, long, void* arg) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back: every write goes straight to the socket
    case BIO_C_GET_FD:
      if (arg != nullptr)
        *static_cast<int*>(arg) = link_of(bio)->fd;
      return link_of(bio)->fd;
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "orvanel socket");
    if (m == nullptr || BIO_meth_set_write(m, bio_write) != 1 ||
        BIO_meth_set_read(m, bio_read) != 1 || BIO_meth_set_puts(m, bio_puts) != 1 ||
        BIO_meth_set_ctrl(m, bio_ctrl) != 1 || BIO_meth_set_create(m, bio_create) != 1) {
      fault("TLS: socket BIO method could not be made");
    }
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  if (ssl_ == nullptr)
    fault("TLS: SSL_new failed");
  // RELEASE_BUFFERS: the record buffers go back to the allocator whenever they are empty, so
  // idle connections hold none. Read-ahead: one recv takes all that has arrived rather than
  // a header and a body per record.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                         SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

std::error_code TlsStream::prepare() {
  if (!socket_.is_open())
    return asio::error::bad_descriptor;
  const int fd = socket_.native_handle();
  if (link_.fd != fd || SSL_get_rbio(ssl_) == nullptr) {
    BIO* bio = BIO_new(socket_method());
    if (bio == nullptr)
      return std::make_error_code(std::errc::not_enough_memory);
    link_.fd = fd;
    BIO_set_data(bio, &link_);
    SSL_set_bio(ssl_, bio, bio);  // one reference, owned by ssl_ from here
  }
  return {};
}

void TlsStream::set_role(handshake_type type) {
  if (type == client)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
}

void TlsStream::begin_call() {
  ERR_clear_error();
  link_.last_errno = 0;
}

Step TlsStream::finish_call(int result, std::size_t n) {
  if (result > 0)
    return Step{Need::nothing, {}, n};
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return Step{Need::readable, {}, 0};
    case SSL_ERROR_WANT_WRITE:
      return Step{Need::writable, {}, 0};
    case SSL_ERROR_ZERO_RETURN:
      return Step{Need::nothing, asio::error::eof, 0};
    case SSL_ERROR_SYSCALL: {
      const unsigned long err = ERR_get_error();
      ERR_clear_error();
      if (err != 0)
        return Step{Need::nothing, {static_cast<int>(err), asio::error::get_ssl_category()}, 0};
      if (link_.last_errno != 0)
        return Step{Need::nothing, {link_.last_errno, asio::error::get_system_category()}, 0};
      return Step{Need::nothing, asio::ssl::error::stream_truncated, 0};
    }
    default: {
      const unsigned long err = ERR_get_error();
      ERR_clear_error();
      if (ERR_GET_LIB(err) == ERR_LIB_SSL &&
          ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return Step{Need::nothing, asio::ssl::error::stream_truncated, 0};
      if (err == 0)
        return Step{Need::nothing, asio::ssl::error::unexpected_result, 0};
      return Step{Need::nothing, {static_cast<int>(err), asio::error::get_ssl_category()}, 0};
    }
  }
}

std::error_code TlsStream::wait_sync(Need need) {
  std::error_code ec;
  socket_.wait(
      need == Need::readable ? asio::socket_base::wait_read : asio::socket_base::wait_write, ec);
  return ec;
}

void TlsStream::handshake(handshake_type type, std::error_code& ec) {
  set_role(type);
  (void)run_sync(tls_detail::HandshakeAction{}, ec);
}

void TlsStream::shutdown(std::error_code& ec) {
  (void)run_sync(tls_detail::ShutdownAction{}, ec);
}

}  // namespace ov
