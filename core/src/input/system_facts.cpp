/*
 * Turns raw answers about the operating system, the machine model and the accent colour into
 * display strings. Each reader asks the facts object once and passes the answer to a formatter or
 * checks it itself. A model value that is missing, unterminated, badly encoded or blank gives
 * none.
 */
#include "input/system_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "input/utf8.h"

namespace ov::input {

namespace {

constexpr std::size_t kModelBufferSize = 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Maps 0..1 to 0..255, rounding halves up: 0.5 gives 127.5 and so 128. NaN is replaced first,
// because clamp would let it through and converting it to int is undefined.
int component(double v) {
  if (std::isnan(v))
    v = 0;
  const double scaled = std::round(std::clamp(v, 0.0, 1.0) * 255);
  return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
}

}  // namespace

std::string format_os_version(const OsVersionNumbers& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor);
  if (v.patch > 0)
    out += "." + std::to_string(v.patch);
  return out;
}

std::string format_color(const RgbColor& c) {
  // Seven characters and the terminating NUL; each component stays within 255, so two digits are
  // enough.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", component(c.red), component(c.green),
                component(c.blue));
  return buf;
}

std::string read_os_version(SystemFacts& facts) {
  return format_os_version(facts.os_version());
}

std::optional<std::string> read_mac_model(SystemFacts& facts) {
  const auto value = facts.model_value(kModelBufferSize);
  if (!value)
    return std::nullopt;
  // The search for the NUL stops at the buffer size even if more bytes were returned.
  const std::size_t reported = std::min(value->size(), kModelBufferSize);
  const auto end = value->begin() + static_cast<std::ptrdiff_t>(reported);
  const auto nul = std::find(value->begin(), end, std::uint8_t{0});
  if (nul == end)
    return std::nullopt;
  std::string text(value->begin(), nul);
  if (!is_valid_utf8(text))
    return std::nullopt;
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  // The reverse search stops at the last character that is not a space, and base() gives the
  // position just after it. For text of spaces only, first is the end and last the beginning,
  // which the next test catches.
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  if (first >= last)
    return std::nullopt;
  return std::string(first, last);
}

std::optional<std::string> read_accent_color(SystemFacts& facts) {
  const auto color = facts.accent_color();
  if (!color)
    return std::nullopt;
  return format_color(*color);
}

}  // namespace ov::input
