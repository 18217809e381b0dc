// The computer's own name: what the system calls it, else the environment's stand-ins.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {

// PRETTY_HOSTNAME of a machine-info file (shell-style assignment, quotes removed); none when
// the file or the key is missing or the value is blank.
[[nodiscard]] std::optional<std::string> read_pretty_hostname(
    const std::filesystem::path& machine_info = "/etc/machine-info");

// The pretty host name, else gethostname; trimmed, none when both are blank.
[[nodiscard]] std::optional<std::string> system_computer_name();

// The first that applies: the system's name (not blank after trimming); COMPUTERNAME; HOSTNAME
// (both taken as they are, even when empty); "This PC".
[[nodiscard]] std::string choose_system_name(
    const std::optional<std::string>& system_name,
    const std::function<std::optional<std::string>(const char*)>& env);

}  // namespace ov::app
