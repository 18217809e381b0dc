/*
 * Compares byte strings with OpenSSL's CRYPTO_memcmp, after settling unequal lengths and empty
 * input on their own.
 */
#include "crypto/constant_time.h"

#include <openssl/crypto.h>

namespace ov {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.empty()) {
    return true;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ov
