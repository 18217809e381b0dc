/*
 * Creates, serializes and loads the key, certificate and host id that identify this desktop.
 * `load_or_create_identity` is the way in: it parses the sealed file if there is one, and
 * otherwise generates an identity and returns it only after it has been stored. The fingerprint is
 * the SHA-256 of the certificate's DER bytes, so those bytes must survive the JSON round trip
 * unchanged.
 */
#include "server/identity.h"

#include <ctime>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "json/strict_json.h"
#include "store/sealed_file.h"

namespace ov {
namespace {

// Wraps an OpenSSL free function as a stateless deleter, so the smart pointers release their
// objects on every early return.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Pkcs8Ptr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Passed as absolute times with zero offsets, so the computer's clock has no influence on the
// certificate's validity. The span is 631152000 seconds, or 7305 days.
constexpr std::time_t valid_from = 1735689600;   // 2025-01-01 00:00:00 UTC
constexpr std::time_t valid_until = 2366841600;  // 2045-01-01 00:00:00 UTC

// Runs an OpenSSL i2d encoder twice: with null to learn the length, then into a buffer of that
// size. The encoder moves the pointer it is given, hence the separate `p`. An empty result means
// failure.
template <class F>
std::vector<std::uint8_t> der_of(F encode) {
  int length = encode(nullptr);
  if (length <= 0)
    return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  unsigned char* p = out.data();
  if (encode(&p) != length)
    return {};
  return out;
}

Result<std::vector<std::uint8_t>> read_byte_array(const nlohmann::json& value) {
  if (!value.is_array())
    return fail("invalid data");
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // Refuses rather than truncates: -1, 1.0 and 256 all fail, where a bare cast would turn 256
    // into 0.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
      return fail("invalid data");
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace

Result<Identity> generate_identity() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key)
    return fail("could not make the TLS key");

  X509Ptr cert(X509_new());
  NamePtr name(X509_NAME_new());
  if (!cert || !name)
    return fail("could not make the TLS certificate");
  std::array<std::uint8_t, 16> serial{};
  random_bytes(serial);
  serial[0] &= 0x7F;  // a positive serial number
  // Bytes are read big-endian, so serial[0], whose top bit was just cleared, is the most
  // significant one.
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial_bn(
      BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  const unsigned char cn[] = "Orvanel";
  // The chain stops at the first failure. Subject and issuer get the same name and the key signs
  // its own certificate, which makes it self-signed; signing comes last because it covers all the
  // fields set before it.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 && serial_bn &&
            BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
            X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1 &&
            X509_set_subject_name(cert.get(), name.get()) == 1 &&
            X509_set_issuer_name(cert.get(), name.get()) == 1 &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0,
                             const_cast<std::time_t*>(&valid_from)) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0,
                             const_cast<std::time_t*>(&valid_until)) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok)
    return fail("could not make the TLS certificate");

  Identity identity;
  identity.cert_der = der_of([&](unsigned char** out) { return i2d_X509(cert.get(), out); });
  // Wrapped as PKCS#8 first, so that the stored key also names its algorithm and curve.
  Pkcs8Ptr pkcs8(EVP_PKEY2PKCS8(key.get()));
  if (!pkcs8)
    return fail("could not encode the TLS key");
  identity.key_der =
      der_of([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(pkcs8.get(), out); });
  // `der_of` reports failure only through an empty vector, so both are checked here.
  if (identity.cert_der.empty() || identity.key_der.empty()) {
    return fail("could not encode the TLS identity");
  }
  // Eight random bytes give 16 hex digits. The id is independent of the key and the certificate.
  identity.host_id = to_hex(random_vector(8));
  return identity;
}

std::string write_identity_json(const Identity& identity) {
  // The ordered type keeps insertion order, where the plain one would sort the keys. Byte vectors
  // become arrays of numbers: 0x30 0x82 is written as [48,130].
  nlohmann::ordered_json object;
  object["host_id"] = identity.host_id;
  object["cert_der"] = identity.cert_der;
  object["key_der"] = identity.key_der;
  return object.dump();
}

Result<Identity> read_identity_json(std::string_view text) {
  auto parsed = json::read_strict(text, {.max_depth = 127, .refuse_duplicate_keys = true});
  if (!parsed) {
    // The two error texts are told apart by the parser's message, so a change of its wording would
    // turn truncation into "invalid data".
    bool truncated = parsed.error().message.find("unexpected end") != std::string::npos;
    return fail(truncated ? "unexpected end of data" : "invalid data");
  }
  const auto& object = parsed.value();
  if (!object.is_object())
    return fail("invalid data");
  auto host = object.find("host_id");
  auto cert = object.find("cert_der");
  auto key = object.find("key_der");
  if (host == object.end() || cert == object.end() || key == object.end()) {
    return fail("invalid data");
  }
  if (!host->is_string())
    return fail("invalid data");
  auto cert_der = read_byte_array(*cert);
  if (!cert_der)
    return cert_der.error();
  auto key_der = read_byte_array(*key);
  if (!key_der)
    return key_der.error();
  return Identity{host->get<std::string>(), std::move(cert_der).value(),
                  std::move(key_der).value()};
}

Result<Identity> load_or_create_identity(const std::filesystem::path& folder, KeySealer& sealer) {
  auto path = folder / identity_file_name;
  auto stored = read_sealed_file(sealer, path);
  if (!stored)
    return stored.error();
  // No value means that there is no file yet. Existing content is only parsed, and a parse error
  // is returned instead of making a new identity, which would change the fingerprint that phones
  // have pinned.
  if (stored.value()) {
    const auto& bytes = *stored.value();
    return read_identity_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  auto identity = generate_identity();
  if (!identity)
    return identity.error();
  std::string text = write_identity_json(identity.value());
  auto written = write_sealed_file(
      sealer, path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // An identity that could not be stored is not handed out, since the next start would make a
  // different one.
  if (!written)
    return written.error();
  return identity;
}

Sha256Digest certificate_fingerprint(const Identity& identity) {
  return sha256(identity.cert_der);
}

}  // namespace ov
