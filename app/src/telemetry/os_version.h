// The operating system's version for the "os_version" property of usage events and reports.
#pragma once

#include <string>

#include "system_facts/system_facts.h"

namespace ov {

// "macos 14.2", or "macos 14.2.1" when the patch number is not 0.
[[nodiscard]] std::string os_version_text(const OsVersionNumbers& version);

}  // namespace ov
