/*
 * Makes a key pair, wraps its public half in a certificate, adds the extensions and signs last,
 * since the signature covers everything set before it. `TestCa` does this once for itself, as its
 * own issuer, and again in `issue` for each server certificate, signed with the authority's key. A
 * failed `check` throws `std::runtime_error`.
 */
#include "http/testing/test_pki.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace ov::http::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test pki: ") + what);
}

KeyPtr make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  return KeyPtr(key, KeyFree{});
}

// `issuer` and `cert` give OpenSSL the context for values it derives: "hash" comes from the
// subject's public key and "keyid:always" from the issuer's key identifier, so both must be set
// beforehand.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // `X509_add_ext` stores its own copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer_cert) {
  X509* raw = X509_new();
  check(raw != nullptr, "cert");
  CertPtr cert(raw, CertFree{});
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(raw, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive and within 16 bytes when encoded.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(raw));
  BN_free(bn);
  // Valid from an hour ago until 30 days from now, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(raw), -3600);
  X509_gmtime_adj(X509_getm_notAfter(raw), 86400L * 30);
  X509_set_pubkey(raw, key);
  X509_NAME* name = X509_get_subject_name(raw);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Without an issuer certificate the subject is its own issuer, as for the authority.
  X509_set_issuer_name(raw, issuer_cert ? X509_get_subject_name(issuer_cert) : name);
  return cert;
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) : key_(make_key()) {
  cert_ = make_cert(key_.get(), common_name, nullptr);
  X509* raw = cert_.get();
  add_extension(raw, raw, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(raw, raw, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(raw, raw, NID_subject_key_identifier, "hash");
  check(X509_sign(raw, key_.get(), EVP_sha256()) > 0, "sign ca");
}

std::string TestCa::cert_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr, "bio");
  PEM_write_bio_X509(bio, cert_.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

ServerIdentity TestCa::issue(const std::vector<std::string>& names) const {
  ServerIdentity id{make_key(), nullptr};
  id.cert = make_cert(id.key.get(), names.empty() ? "server" : names.front(), cert_.get());
  X509* raw = id.cert.get();
  std::string alt;
  for (const auto& n : names) {
    if (!alt.empty())
      alt += ",";
    alt += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  add_extension(raw, cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(raw, cert_.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(raw, cert_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(raw, cert_.get(), NID_authority_key_identifier, "keyid:always");
  if (!alt.empty())
    add_extension(raw, cert_.get(), NID_subject_alt_name, alt);
  check(X509_sign(raw, key_.get(), EVP_sha256()) > 0, "sign server");
  return id;
}

}  // namespace ov::http::testing
