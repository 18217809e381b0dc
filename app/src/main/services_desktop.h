// The desktop services of this machine in the program's service table: LAN addresses, the
// settings panes, the notification centre on the session bus, and the system's Bluetooth
// devices from BlueZ on the system bus.
#pragma once

#include "main/services.h"

namespace ov::app {

// Fills the entries these services answer; the others stay as they are.
void add_desktop_services(Services& services);

}  // namespace ov::app
