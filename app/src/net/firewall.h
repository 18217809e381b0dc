// What the application firewall says about incoming connections: "unknown", "off", "blocks"
// or "allows". The firewall tool is the other platform's; this system's runner refuses it, so
// the state here is always "unknown".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/process_runner.h"

namespace ov {

// Runs the firewall tool with `args` and waits; its lower-cased output when it started and
// exited with status 0, else none.
[[nodiscard]] std::optional<std::string> run_socketfilterfw(ProcessRunner& runner,
                                                            const std::vector<std::string>& args);

// `executable`: the running program's path (none when it cannot be read); the application's
// own block is asked for the folder three levels above it.
[[nodiscard]] std::string firewall_state(ProcessRunner& runner,
                                         const std::optional<std::filesystem::path>& executable);

// This process's executable, or none.
[[nodiscard]] std::optional<std::filesystem::path> current_executable();

}  // namespace ov
