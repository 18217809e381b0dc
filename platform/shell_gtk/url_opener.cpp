#include "shell_gtk/url_opener.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ov::shell::gtk {

bool is_web_address(std::string_view url) {
  std::string lower(url.substr(0, 8));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t host_at = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (host_at == 0 || url.size() == host_at) return false;
  // Spaces and control characters are not part of an address; an address never carries them.
  return std::ranges::none_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

Status open_web_address(ProcessRunner& runner, std::string_view url) {
  if (!is_web_address(url)) return {};
  return runner.start({std::string(kBrowserOpener), std::string(url)});
}

}  // namespace ov::shell::gtk
