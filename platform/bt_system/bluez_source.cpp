/*
 * Asks BlueZ over D-Bus for all its objects in one blocking call and reduces the answer to one
 * controller and the devices that belong to it. The reply is first sorted into adapters and
 * devices by object path; the report is then built through typed lookups that treat a missing or
 * wrongly typed property as absent. The bus connection is opened on the first read, kept for later
 * ones and dropped when a call fails. A mutex is held for the whole read, so concurrent callers
 * take turns.
 */
#include "bt_system/bluez_source.h"

#include <map>

#include <gio/gio.h>

#include "dbus/bus_connection.h"

namespace ov {
namespace {

// The longest wait for the reply, spent with the mutex held.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

// Properties of one interface of one object: name -> value (owned references).
using Properties = std::map<std::string, GVariant*>;

struct Objects {
  // Object path -> the two interfaces read here; sorted by path, so "the first adapter" is
  // stable (hci0 before hci1).
  std::map<std::string, Properties> adapters;
  std::map<std::string, Properties> devices;
  // The maps hold raw pointers, so this is where each property's reference is released; a copied
  // Objects would release them twice.
  ~Objects() {
    for (auto* group : {&adapters, &devices})
      for (auto& [path, props] : *group)
        for (auto& [name, value] : props)
          g_variant_unref(value);
  }
};

Properties read_properties(GVariant* dict) {
  Properties out;
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // "&s" only borrows the name from the dictionary, while "v" hands out a new reference that the
  // caller must release.
  while (g_variant_iter_next(&it, "{&sv}", &name, &value))
    out.emplace(name, value);  // takes the reference
  return out;
}

std::optional<std::string> text(const Properties& props, const char* name) {
  const auto it = props.find(name);
  if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_STRING))
    return std::nullopt;
  return std::string(g_variant_get_string(it->second, nullptr));
}

std::optional<std::string> object_path(const Properties& props, const char* name) {
  const auto it = props.find(name);
  if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_OBJECT_PATH))
    return std::nullopt;
  return std::string(g_variant_get_string(it->second, nullptr));
}

bool flag(const Properties& props, const char* name) {
  const auto it = props.find(name);
  return it != props.end() && g_variant_is_of_type(it->second, G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(it->second);
}

}  // namespace

struct BluezBluetoothSource::Connection {
  GDBusConnection* bus = nullptr;
  ~Connection() {
    if (bus)
      g_object_unref(bus);
  }
};

BluezBluetoothSource::BluezBluetoothSource(std::string bus_address)
    : bus_address_(std::move(bus_address)) {}

BluezBluetoothSource::~BluezBluetoothSource() = default;

Result<BtSystemReport> BluezBluetoothSource::read() {
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  if (!connection_) {
    auto opened = dbus::open_bus(bus_address_, G_BUS_TYPE_SYSTEM);
    if (!opened)
      return opened.error();
    // Set only after the bus has opened, so a failed open leaves it null and the next read tries
    // again.
    connection_ = std::make_unique<Connection>();
    connection_->bus = *opened;
  }

  GVariant* reply = g_dbus_connection_call_sync(
      connection_->bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
      nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error);
  if (!reply) {
    std::string message = error ? error->message : "BlueZ did not answer";
    g_clear_error(&error);
    // This read is not retried; the next one opens a fresh connection.
    connection_.reset();
    return fail(std::move(message));
  }

  Objects objects;
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariantIter by_path;
  g_variant_iter_init(&by_path, all);
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  while (g_variant_iter_next(&by_path, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    GVariantIter by_interface;
    g_variant_iter_init(&by_interface, interfaces);
    const gchar* name = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&by_interface, "{&s@a{sv}}", &name, &props)) {
      if (g_str_equal(name, kAdapterInterface))
        objects.adapters.emplace(path, read_properties(props));
      else if (g_str_equal(name, kDeviceInterface))
        objects.devices.emplace(path, read_properties(props));
      // The stored values hold their own references and the path was copied into the map key, so
      // the containers can go.
      g_variant_unref(props);
    }
    g_variant_unref(interfaces);
  }
  g_variant_unref(all);
  g_variant_unref(reply);

  if (objects.adapters.empty())
    return fail("no Bluetooth controller");
  const auto& [adapter_path, adapter] = *objects.adapters.begin();
  BtSystemReport report;
  report.controller_address = text(adapter, "Address");
  report.powered = flag(adapter, "Powered");
  for (const auto& [device_path, props] : objects.devices) {
    // With hci0 chosen, a device whose Adapter is the path of hci1 is left out. One without an
    // Adapter yields nullopt, which equals no path, and is skipped too.
    if (object_path(props, "Adapter") != adapter_path)
      continue;
    BtSystemDevice device;
    // Falls back to the Alias, then to an empty string, so a nameless device is still listed.
    device.name = text(props, "Name").value_or(text(props, "Alias").value_or(""));
    device.address = text(props, "Address");
    device.paired = flag(props, "Paired");
    device.connected = flag(props, "Connected");
    report.devices.push_back(std::move(device));
  }
  return report;
}

}  // namespace ov
