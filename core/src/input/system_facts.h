// Facts about the system that other parts report: the OS version, the machine model and the
// accent colour, formatted here from the system's raw answers. They never fail: what the
// system does not give becomes none.
#pragma once

#include <optional>
#include <string>

#include "ports/system_facts.h"

namespace ov::input {

// major.minor, and .patch only when the patch number is above 0 ("14.5", "15.0.1").
std::string read_os_version(SystemFacts& facts);

// The model identifier: the value up to its NUL, valid UTF-8, trimmed; none when empty.
std::optional<std::string> read_mac_model(SystemFacts& facts);

// "#" and six lower-case hex digits ("#007aff").
std::optional<std::string> read_accent_color(SystemFacts& facts);

std::string format_os_version(const OsVersionNumbers& version);
std::string format_color(const RgbColor& color);

}  // namespace ov::input
