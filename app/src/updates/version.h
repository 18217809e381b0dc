// Release version numbers: MAJOR.MINOR.PATCH with an optional pre-release and build part,
// ordered by semantic-versioning precedence. The manifest may write a leading "v".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string text;                      // as written, without a leading "v"
};

[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// Precedence: the build part is ignored, a pre-release comes before its release, numeric
// identifiers compare as numbers and below alphanumeric ones.
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace ov::updates
