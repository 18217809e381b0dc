// Opening a message-bus connection for a D-Bus backend: the session or system bus, or the bus
// at an address a test hands in (a private bus).
#pragma once

#include <string>

#include <gio/gio.h>

#include "common/result.h"

namespace ov::dbus {

// A new reference the caller owns (g_object_unref). `address` empty: the `fallback` bus.
[[nodiscard]] Result<GDBusConnection*> open_bus(const std::string& address, GBusType fallback);

}  // namespace ov::dbus
