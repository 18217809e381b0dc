// Opening the system settings pane that fixes a network problem.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "process/process_runner.h"

namespace ov {

// The settings address for a pane name: "firewall", "local_network", anything else the network
// pane (the comparison is exact, so "Firewall" is the network pane).
[[nodiscard]] std::string settings_pane_address(std::string_view pane);

// Starts "open" with the pane's address and does not wait. An error is the text of the failed
// start. This system has no such panes and no "open": the runner refuses it, so the answer is
// always that error and nothing opens.
[[nodiscard]] Status open_settings_pane(ProcessRunner& runner, std::string_view pane);

}  // namespace ov
