#include "crypto/random.h"

#include <climits>

#include <openssl/rand.h>

#include "common/fault.h"

namespace ov {

void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t n = out.size() < INT_MAX ? out.size() : INT_MAX;
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      fault("secure random source failed");
    }
    out = out.subspan(n);
  }
}

std::vector<std::uint8_t> random_vector(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_bytes(v);
  return v;
}

}  // namespace ov
