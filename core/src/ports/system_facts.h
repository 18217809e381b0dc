// Small facts about the system that the program reports: the OS version, the machine model
// and the user's accent colour. This port hands over the system's raw answers; the program's
// own code formats them (input/system_facts.h). platform/system_facts reads a Linux machine's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ov {

struct OsVersionNumbers {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  friend bool operator==(const OsVersionNumbers&, const OsVersionNumbers&) = default;
};

// Colour components in the sRGB colour space, nominally 0 to 1.
struct RgbColor {
  double red = 0;
  double green = 0;
  double blue = 0;
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual OsVersionNumbers os_version() = 0;
  // The machine-model value as the system writes it into a buffer of `capacity` bytes: the
  // bytes it reports (its terminating NUL included when there is one); none when the call
  // fails, also when the value does not fit.
  virtual std::optional<std::vector<std::uint8_t>> model_value(std::size_t capacity) = 0;
  // The accent colour in sRGB; none when it cannot be converted.
  virtual std::optional<RgbColor> accent_color() = 0;
};

// Facts set by hand, for tests.
class FixedSystemFacts final : public SystemFacts {
 public:
  OsVersionNumbers os_version() override { return version; }
  std::optional<std::vector<std::uint8_t>> model_value(std::size_t capacity) override;
  std::optional<RgbColor> accent_color() override { return accent; }

  OsVersionNumbers version{14, 5, 0};
  std::optional<std::vector<std::uint8_t>> model;
  std::optional<RgbColor> accent;
};

}  // namespace ov
