// The desktop services of this machine in the program's service table: LAN addresses, the
// settings panes, the notification centre on the session bus, and the system's Bluetooth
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

}  // namespace ov::app
