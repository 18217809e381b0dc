/*
 * Drives a python3-dbusmock process that plays BlueZ on a private bus. The constructor starts the
 * process and then opens a connection of its own to the same bus; the methods that change the mock
 * go over that connection as blocking calls. Adapters, devices and pairing use the template's own
 * org.bluez.Mock methods on "/", while single properties are changed through dbusmock's
 * UpdateProperties on the object itself.
 */
#include "bt_system/testing/bluez_mock.h"

#include <algorithm>

#include <gio/gio.h>

#include "dbus/bus_connection.h"

namespace ov::testing {
namespace {

GDBusConnection* bus_of(void* p) {
  return static_cast<GDBusConnection*>(p);
}

// Blocks for up to 5000 ms. `args` may be a fresh floating variant: the call takes it over, so
// callers don't free it. The reply's content is dropped; only whether one came counts.
bool call(void* connection, const std::string& path, const char* interface, const char* method,
          GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_of(connection), "org.bluez", path.c_str(),
                                                interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Does nothing when no error was set, so it can run before the reply is checked.
  g_clear_error(&error);
  if (!reply)
    return false;
  g_variant_unref(reply);
  return true;
}

bool update(void* connection, const std::string& path, const std::string& interface,
            const std::string& name, GVariant* value) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The builder takes over the floating `value`, which is why set_text and set_flag never release
  // it.
  g_variant_builder_add(&props, "{sv}", name.c_str(), value);
  // Passing the builder for "a{sv}" also ends it, so it needs no end or clear call here.
  return call(connection, path, "org.freedesktop.DBus.Mock", "UpdateProperties",
              g_variant_new("(sa{sv})", interface.c_str(), &props));
}

}  // namespace

BluezMock::BluezMock(PrivateBus& bus) {
  process_ = bus.start_mock({"--template", "bluez5"}, "org.bluez");
  // Returning here leaves `connection_` null, so ok() is false and the destructor has nothing to
  // release.
  if (!process_.running())
    return;
  // The connection comes with a reference that this object owns until its destructor; a failed
  // open leaves the pointer null.
  if (auto opened = dbus::open_bus(bus.address(), G_BUS_TYPE_SYSTEM))
    connection_ = *opened;
}

BluezMock::~BluezMock() {
  if (connection_)
    g_object_unref(bus_of(connection_));
}

bool BluezMock::add_adapter(const std::string& name, const std::string& system_name) {
  return call(connection_, "/", "org.bluez.Mock", "AddAdapter",
              g_variant_new("(ss)", name.c_str(), system_name.c_str()));
}

bool BluezMock::add_device(const std::string& adapter, const std::string& address,
                           const std::string& name) {
  return call(connection_, "/", "org.bluez.Mock", "AddDevice",
              g_variant_new("(sss)", adapter.c_str(), address.c_str(), name.c_str()));
}

bool BluezMock::pair(const std::string& adapter, const std::string& address) {
  // The device class of a phone; the mock also gives it a phone's service UUIDs.
  return call(connection_, "/", "org.bluez.Mock", "PairDevice",
              g_variant_new("(ssi)", adapter.c_str(), address.c_str(), 5898764));
}

bool BluezMock::connect(const std::string& adapter, const std::string& address) {
  // The template's Device1.Connect only signals the change; the property itself is set here.
  return set_flag(device_path(adapter, address), "org.bluez.Device1", "Connected", true);
}

bool BluezMock::set_text(const std::string& path, const std::string& interface,
                         const std::string& name, const std::string& value) {
  return update(connection_, path, interface, name, g_variant_new_string(value.c_str()));
}

bool BluezMock::set_flag(const std::string& path, const std::string& interface,
                         const std::string& name, bool value) {
  return update(connection_, path, interface, name, g_variant_new_boolean(value));
}

// Builds the object path from the address: "hci0" and "aa:bb:cc:dd:ee:01" give
// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01". Colons have to go because D-Bus paths allow only
// letters, digits and underscores between slashes.
std::string BluezMock::device_path(const std::string& adapter, const std::string& address) {
  std::string name = address;
  std::replace(name.begin(), name.end(), ':', '_');
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return "/org/bluez/" + adapter + "/dev_" + name;
}

}  // namespace ov::testing
