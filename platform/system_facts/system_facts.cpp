/*
 * Answers questions about a Linux machine from the two files whose paths are given at
 * construction. The version comes from the first file's VERSION_ID line, or else from the kernel
 * release; both texts go through the same number parser. Versions and models are not cached: a
 * call opens its file again.
 */
#include "system_facts/system_facts.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ov {

namespace {

// Reads up to three dot-separated leading numbers ("12", "6.1.0-18-amd64", "11.4").
OsVersionNumbers parse_version(const std::string& text) {
  OsVersionNumbers v;
  std::int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (std::int64_t* part : parts) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
      break;
    std::int64_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Once n has ten digits, further ones are passed over but dropped, which keeps n far inside
      // 64 bits: 12345678901 gives 1234567890.
      if (n < 1'000'000'000)
        n = n * 10 + (text[i] - '0');
      ++i;
    }
    *part = n;
    if (i >= text.size() || text[i] != '.')
      break;
    ++i;
  }
  return v;
}

std::optional<std::string> os_release_version(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0)
      continue;
    std::string value = line.substr(11);
    // Quotes come off only as a matching pair; the length check keeps a lone quote from counting
    // as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty())
      return value;
  }
  return std::nullopt;
}

}  // namespace

LinuxSystemFacts::LinuxSystemFacts(std::filesystem::path os_release,
                                   std::filesystem::path product_name)
    : os_release_(std::move(os_release)), product_name_(std::move(product_name)) {}

OsVersionNumbers LinuxSystemFacts::os_version() {
  // A VERSION_ID that does not start with a digit still counts as found, so the kernel release is
  // not tried then.
  if (auto v = os_release_version(os_release_))
    return parse_version(*v);
  utsname names{};
  if (uname(&names) == 0)
    return parse_version(names.release);
  return {};
}

std::optional<std::vector<std::uint8_t>> LinuxSystemFacts::model_value(std::size_t capacity) {
  std::ifstream in(product_name_, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  bytes.push_back(0);  // the system value is a C string
  // The capacity has to hold the closing zero too: a name of 64 bytes does not fit in 64.
  if (bytes.size() > capacity)
    return std::nullopt;
  return bytes;
}

std::optional<RgbColor> LinuxSystemFacts::accent_color() {
  return RgbColor{0, 0.478, 1};
}

SystemFacts& system_facts() {
  static LinuxSystemFacts facts;
  return facts;
}

}  // namespace ov
