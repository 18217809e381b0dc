// The desktop services of this machine in the program's service table: LAN addresses, the
// desktop's settings panels, the notification centre on the session bus, and the system's Bluetooth
// devices from BlueZ on the system bus.
#pragma once

#include "main/services.h"
#include "net/connection_check.h"

namespace ov::app {

// Fills the entries these services answer; the others stay as they are.
void add_desktop_services(Services& services);

// The connection check on this machine's facts (network, firewall, AirDrop through `runner`),
// as the services read it; the sources it keeps live with the function.
[[nodiscard]] std::function<ov::ConnectionCheck(AppHandle& handle)> system_connection_check(
    std::shared_ptr<ProcessRunner> runner);

// Opens a settings pane in the session's own settings program through `runner`; the session's
// desktop (XDG_CURRENT_DESKTOP) and search path (PATH) are read through `env` at each call, the
// network devices from `net_devices`. An error when nothing was started.
[[nodiscard]] std::function<Status(std::string_view pane)> desktop_settings_opener(
    std::shared_ptr<ProcessRunner> runner,
    std::function<std::optional<std::string>(const char* name)> env,
    std::string net_devices = "/sys/class/net");

}  // namespace ov::app
