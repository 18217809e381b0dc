// Test support (target ov_tls_testing; link it into test programs only).
//
//   asio::io_context io;
//   auto pair = ov::tls_testing::make_tls_pair(io);   // Result<TlsPair>
//   ASSERT_TRUE(pair) << pair.error().text;
//   ov::TlsStream& server = *pair->server;             // the desktop's side
//   ov::TlsStream& client = *pair->client;             // stands in for the phone
//
// The pair is a real TCP connection on 127.0.0.1 with a finished TLS handshake (TLS 1.2 or
// 1.3); the server presents test_identity(), the client accepts any certificate. Both streams
// are bound to `io` but make_tls_pair neither runs nor needs it (the handshake runs
// synchronously on two threads), so it may be called before or while `io` runs elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include "common/result.h"
#include "tls/tls_stream.h"

namespace ov::tls_testing {

// A throwaway ECDSA P-256 key and a self-signed certificate for it (common name "Orvanel test"),
// made in memory once per process.
struct TestIdentity {
  std::vector<std::uint8_t> key_der;   // PKCS#8
  std::vector<std::uint8_t> cert_der;  // X.509
};
const TestIdentity& test_identity();

// A TLS 1.2/1.3 server context presenting `identity`; no client certificate asked for.
Result<std::shared_ptr<asio::ssl::context>> make_server_context(
    const TestIdentity& identity = test_identity());
// A TLS client context that accepts any server certificate (tests check pins themselves).
std::shared_ptr<asio::ssl::context> make_client_context();

struct TlsPair {
  std::shared_ptr<asio::ssl::context> server_context;
  std::shared_ptr<asio::ssl::context> client_context;
  std::unique_ptr<TlsStream> server;
  std::unique_ptr<TlsStream> client;
};

// A connected, handshaken loopback pair on `io`.
Result<TlsPair> make_tls_pair(asio::io_context& io);

}  // namespace ov::tls_testing
