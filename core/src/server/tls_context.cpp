#include "server/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ov {

Result<std::shared_ptr<asio::ssl::context>> make_tls_server_context(const Identity& identity) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return fail("the TLS library refused the protocol versions");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // No session tickets: a phone proves itself anew on every connection, so resuming a TLS
  // session saves it nothing, while making and sending two tickets after each handshake held up
  // the reply to its hello.
  SSL_CTX_set_num_tickets(ctx, 0);

  const unsigned char* cert_bytes = identity.cert_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &cert_bytes, static_cast<long>(identity.cert_der.size())), &X509_free);
  const unsigned char* key_bytes = identity.key_der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &key_bytes, static_cast<long>(identity.key_der.size())),
      &EVP_PKEY_free);
  if (!cert || !key)
    return fail("the TLS library refused the identity");
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return fail("the TLS library refused the identity");
  }
  return context;
}

}  // namespace ov
