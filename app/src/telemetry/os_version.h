// The operating system's version for the "os_version" property of usage events and reports.
#pragma once

#include <string>

namespace ov {

struct OsVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// The running system's version numbers (on this system the kernel release).
[[nodiscard]] OsVersion system_os_version();

// "macos 14.2", or "macos 14.2.1" when the patch number is not 0.
[[nodiscard]] std::string os_version_text(const OsVersion& version);

}  // namespace ov
