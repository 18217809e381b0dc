// Opening a web address in the user's browser: "xdg-open" for http and https addresses only,
// started by argument vector (no shell). Any other address (the other platform's settings
// addresses, files, custom schemes) opens nothing and is not an error.
#pragma once

#include <string_view>

#include "common/result.h"
#include "process/process_runner.h"

namespace ov::shell::gtk {

inline constexpr std::string_view kBrowserOpener = "/usr/bin/xdg-open";

bool is_web_address(std::string_view url);
Status open_web_address(ProcessRunner& runner, std::string_view url);

}  // namespace ov::shell::gtk
