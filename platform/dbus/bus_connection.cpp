/*
 * Opens either a bus shared within the process or a separate connection to a given address, and
 * turns a GLib error into a failed Result.
 */
#include "dbus/bus_connection.h"

namespace ov::dbus {

Result<GDBusConnection*> open_bus(const std::string& address, GBusType fallback) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (address.empty()) {
    // Gives a new reference to the process's shared connection.
    connection = g_bus_get_sync(fallback, nullptr, &error);
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!connection) {
    std::string text = error ? error->message : "no message bus";
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return connection;
}

}  // namespace ov::dbus
