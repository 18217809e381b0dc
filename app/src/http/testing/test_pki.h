// Test-only certificates made in memory: a certificate authority and the server certificates
// it issues, so that HTTPS tests run against a loopback server without touching the system's
// trust store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace ov::http::testing {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

struct ServerIdentity {
  KeyPtr key;
  CertPtr cert;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Orvanel Test CA");

  // PEM text of the authority's certificate, for `PostOptions::test_ca_pem`.
  [[nodiscard]] std::string cert_pem() const;

  // A server certificate for `names`: IPv4/IPv6 literals become IP entries, the rest DNS
  // entries of the subject alternative name.
  [[nodiscard]] ServerIdentity issue(const std::vector<std::string>& names) const;

 private:
  KeyPtr key_;
  CertPtr cert_;
};

}  // namespace ov::http::testing
