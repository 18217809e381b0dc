/*
 * Parses version text strictly and orders the results. parse_version peels the build part off the
 * end, then the pre-release, and needs exactly three numbers in what remains; a fault anywhere
 * gives nullopt. compare_versions relies on that strictness when it compares numeric identifiers
 * as strings.
 */
#include "updates/version.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

namespace ov::updates {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" does not; a value beyond 64 bits fails in from_chars below.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find(by, start);
    // Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks then refuse
    // the empty one.
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v'))
    text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  // The plus is looked for before the dash because a build part may hold dashes: "1.0.0+a-b" is a
  // release with build "a-b", not a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    for (const auto id : split(core.substr(plus + 1), '.')) {
      if (!identifier_chars(id))
        return std::nullopt;
    }
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    for (const auto id : split(core.substr(dash + 1), '.')) {
      // An identifier of digits alone must also pass number(), so "rc.01" is refused while "rc.0a"
      // is allowed.
      if (!identifier_chars(id) || (all_digits(id) && !number(id)))
        return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3)
    return std::nullopt;
  const auto major = number(parts[0]);
  const auto minor = number(parts[1]);
  const auto patch = number(parts[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    // Without leading zeros the longer number is the larger, and equal lengths order digit by
    // digit: "9" comes before "10", which a plain string comparison would reverse.
    if (xn && yn)
      c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    else if (xn != yn)
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x <=> y;
    if (c != 0)
      return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "1.0.0-rc" comes
  // before "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace ov::updates
