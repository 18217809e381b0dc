// Test helpers for tray code: a StatusNotifierWatcher of the test's own on a private bus, and
// a way to turn the default main context until something happened.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

namespace ov::tray::testing {

// Turns the default main context until `done` or five seconds.
template <class F>
bool spin_until(F done) {
  using namespace std::chrono_literals;
  // The steady clock keeps the limit at five seconds even when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block, so the deadline is checked even when no event comes; the one-millisecond
    // sleep keeps the loop from using a whole core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A StatusNotifierWatcher of the test's own on the private bus: records what registers.
class Watcher {
 public:
  explicit Watcher(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // The name and the object are released while the connection still exists, and the connection
  // goes last. A zero id means that step never happened.
  ~Watcher() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) g_object_unref(bus_);
  }

  bool start() {
    static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // GDBus takes plain function pointers, so the lambda captures nothing and gets the Watcher
    // through the user data pointer.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          auto* self = static_cast<Watcher*>(data);
          // Recorded before the reply is sent, so whoever has the answer can rely on the entry
          // being there. The string is copied, as `service` only borrows from the parameters.
          self->registered.push_back(service);
          self->senders.push_back(sender);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The object is exported first: a tray may call as soon as it sees the name appear, and must
    // find the method there.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { static_cast<Watcher*>(data)->owned = true; }, nullptr,
        this, nullptr);
    // The name counts as owned only once the bus confirms it through the callback. If another
    // connection holds it, the wait runs out and start returns false.
    return object_ != 0 && spin_until([&] { return owned; });
  }

  // Calls a method of another connection and waits (turning the main context) for the answer.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params) {
    GVariant* reply = nullptr;
    bool done = false;
    struct Wait {
      GVariant** reply;
      bool* done;
    } wait{&reply, &done};
    // Asynchronous because the tray that answers runs on this same thread: a blocking call would
    // wait for a reply that the thread is not free to produce.
    g_dbus_connection_call(
        bus_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          *w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *w->done = true;
        },
        &wait);
    spin_until([&] { return done; });
    // Null when the call failed or timed out; otherwise the caller owns the reply and must unref
    // it.
    return reply;
  }

  GVariant* property(const std::string& dest, const char* name) {
    GVariant* reply = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking "(v)" gives the inner value a reference of its own, so it outlives the reply and
    // becomes the caller's to release.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned = false;
  std::vector<std::string> registered;
  std::vector<std::string> senders;
};

}  // namespace ov::tray::testing
