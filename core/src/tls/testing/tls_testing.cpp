/*
 * Makes a throwaway key and certificate in memory, loads them into a server context and joins a
 * server and a client stream over loopback. make_tls_pair drives the sequence: contexts first,
 * then the TCP connection, then both handshakes at once. Trouble while making the identity goes to
 * fault(), whereas context, socket and handshake errors come back as a failed Result with a text.
 */
#include "tls/testing/tls_testing.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio/ip/address_v4.hpp>
#include <asio/ssl/error.hpp>

#include "common/fault.h"

namespace ov::tls_testing {
namespace {

// OpenSSL objects must go back through their own free functions, so unique_ptr gets these deleters
// instead of delete.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// Runs an OpenSSL i2d encoder twice: with a null output it only returns the length, then it fills
// a buffer of exactly that size.
template <class T, class F>
std::vector<std::uint8_t> to_der(T* object, F encode) {
  const int length = encode(object, nullptr);
  if (length <= 0)
    fault("test identity: DER encoding failed");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  // The encoder advances the pointer it is given, so it gets a separate one.
  unsigned char* p = out.data();
  encode(object, &p);
  return out;
}

TestIdentity make_identity() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert)
    fault("test identity: key generation failed");
  // The version field counts from zero: 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting an hour in the past keeps the certificate valid if the clock steps back slightly; the
  // end is 31,536,000 seconds ahead, one year.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orvanel test"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // The signature covers the fields set above, so signing comes after them.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    fault("test identity: signing failed");

  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> pkcs8(EVP_PKEY2PKCS8(key.get()));
  if (!pkcs8)
    fault("test identity: PKCS#8 failed");
  TestIdentity id;
  id.key_der = to_der(pkcs8.get(), [](PKCS8_PRIV_KEY_INFO* k, unsigned char** out) {
    return i2d_PKCS8_PRIV_KEY_INFO(k, out);
  });
  id.cert_der = to_der(cert.get(), [](X509* c, unsigned char** out) { return i2d_X509(c, out); });
  return id;
}

}  // namespace

const TestIdentity& test_identity() {
  static const TestIdentity identity = make_identity();
  return identity;
}

Result<std::shared_ptr<asio::ssl::context>> make_server_context(const TestIdentity& identity) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  std::error_code ec;
  // The certificate goes in before the key, because OpenSSL then checks the key against it and a
  // mismatch shows up as a key error.
  ctx->use_certificate(asio::buffer(identity.cert_der), asio::ssl::context::asn1, ec);
  if (ec)
    return fail("test server certificate refused: " + ec.message());
  ctx->use_private_key(asio::buffer(identity.key_der), asio::ssl::context::asn1, ec);
  if (ec)
    return fail("test server key refused: " + ec.message());
  ctx->set_verify_mode(asio::ssl::verify_none);
  return ctx;
}

std::shared_ptr<asio::ssl::context> make_client_context() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(asio::ssl::verify_none);
  return ctx;
}

Result<TlsPair> make_tls_pair(asio::io_context& io) {
  auto server_ctx = make_server_context();
  if (!server_ctx)
    return server_ctx.error();
  TlsPair pair;
  pair.server_context = std::move(server_ctx).value();
  pair.client_context = make_client_context();
  pair.server = std::make_unique<TlsStream>(io, *pair.server_context);
  pair.client = std::make_unique<TlsStream>(io, *pair.client_context);

  std::error_code ec;
  asio::ip::tcp::acceptor acceptor(io);
  // Port 0 lets the kernel pick a free port, so parallel test runs do not collide; local_endpoint
  // reads back the chosen one.
  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (!ec)
    acceptor.bind(loopback, ec);
  if (!ec)
    acceptor.listen(1, ec);
  if (ec)
    return fail("loopback listen failed: " + ec.message());
  const auto endpoint = acceptor.local_endpoint(ec);
  // The kernel completes this connection into the listen backlog, so the blocking connect returns
  // before accept is called and one thread can do both.
  if (!ec)
    pair.client->next_layer().connect(endpoint, ec);
  if (!ec)
    acceptor.accept(pair.server->next_layer(), ec);
  if (ec)
    return fail("loopback connect failed: " + ec.message());
  pair.server->next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  pair.client->next_layer().set_option(asio::ip::tcp::no_delay(true), ec);

  std::error_code client_ec;
  // Each handshake blocks until the other side answers, so running both on one thread would hang.
  // client_ec is read only after the join.
  std::thread client_side(
      [&] { pair.client->handshake(asio::ssl::stream_base::client, client_ec); });
  std::error_code server_ec;
  pair.server->handshake(asio::ssl::stream_base::server, server_ec);
  if (server_ec) {
    std::error_code ignored;
    pair.server->next_layer().close(ignored);  // so that the client side stops waiting
  }
  client_side.join();
  // The server's error is preferred, since closing its socket can make the client fail as a mere
  // consequence.
  if (server_ec || client_ec)
    return fail("loopback TLS handshake failed: " + (server_ec ? server_ec : client_ec).message());
  return pair;
}

}  // namespace ov::tls_testing
