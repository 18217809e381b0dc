/*
 * Builds the version text for the telemetry base properties, leaving out a zero patch: 14, 2, 0
 * gives "macos 14.2".
 */
#include "telemetry/os_version.h"

namespace ov {

std::string os_version_text(const OsVersionNumbers& version) {
  std::string text = "macos " + std::to_string(version.major) + "." + std::to_string(version.minor);
  if (version.patch != 0)
    text += "." + std::to_string(version.patch);
  return text;
}

}  // namespace ov
