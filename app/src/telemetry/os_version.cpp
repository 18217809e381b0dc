#include "telemetry/os_version.h"

#include <sys/utsname.h>

namespace ov {

OsVersion system_os_version() {
  utsname name{};
  if (::uname(&name) != 0)
    return {};
  unsigned parts[3] = {0, 0, 0};
  const char* p = name.release;
  for (unsigned& part : parts) {
    if (*p < '0' || *p > '9')
      break;
    while (*p >= '0' && *p <= '9')
      part = part * 10 + static_cast<unsigned>(*p++ - '0');
    if (*p != '.')
      break;
    ++p;
  }
  return {parts[0], parts[1], parts[2]};
}

std::string os_version_text(const OsVersion& version) {
  std::string text = "macos " + std::to_string(version.major) + "." + std::to_string(version.minor);
  if (version.patch != 0)
    text += "." + std::to_string(version.patch);
  return text;
}

}  // namespace ov
