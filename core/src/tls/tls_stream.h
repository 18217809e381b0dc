// The stream every phone connection speaks over: TLS on a TCP socket.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

namespace ov {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

}  // namespace ov
