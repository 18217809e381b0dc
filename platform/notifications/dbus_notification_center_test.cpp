#include "notifications/dbus_notification_center.h"

#include <chrono>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "dbus/bus_connection.h"
#include "testing/private_bus.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// A test's own connection to the private bus, to read the mock's record and play the service.
class BusPeer {
 public:
  explicit BusPeer(const std::string& address) {
    if (auto opened = dbus::open_bus(address, G_BUS_TYPE_SESSION))
      connection_ = *opened;
  }
  ~BusPeer() {
    if (connection_)
      g_object_unref(connection_);
  }

  struct NotifyCall {
    std::string summary, body;
    std::vector<std::string> actions;
    std::string app_icon;
    std::string desktop_entry;  // the hint; empty when not given
  };
  // Every Notify call the mock received, in order.
  std::vector<NotifyCall> notify_calls() {
    std::vector<NotifyCall> out;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
        G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
      return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tav))", &calls);
    guint64 stamp = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(calls, "(tav)", &stamp, &args)) {
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while (g_variant_iter_loop(args, "v", &value))
        values.push_back(g_variant_ref(value));
      if (values.size() == 8) {
        std::vector<std::string> actions;
        GVariantIter it;
        g_variant_iter_init(&it, values[5]);
        const gchar* a = nullptr;
        while (g_variant_iter_loop(&it, "&s", &a))
          actions.emplace_back(a);
        NotifyCall call{g_variant_get_string(values[3], nullptr), g_variant_get_string(values[4], nullptr),
                        actions, g_variant_get_string(values[2], nullptr), ""};
        const gchar* entry = nullptr;
        if (g_variant_lookup(values[6], "desktop-entry", "&s", &entry))
          call.desktop_entry = entry;
        out.push_back(std::move(call));
      }
      for (auto* v : values)
        g_variant_unref(v);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
  }

  // Makes the mocked service say that notification `number` got the action `action`.
  void emit_action(std::uint32_t number, const char* action) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(number));
    g_variant_builder_add(&args, "v", g_variant_new_string(action));
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
      g_variant_unref(reply);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// Click signals arrive on this context, which the test iterates.
class MainContext {
 public:
  MainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~MainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  template <class Pred>
  bool iterate_until(Pred done) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < give_up)
      g_main_context_iteration(context_, FALSE) || (g_usleep(2000), true);
    return done();
  }

 private:
  GMainContext* context_;
};

TEST(DbusNotificationCenter, PostsWithTheDefaultActionAndReportsItsClick) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto mock = bus.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());

  MainContext context;
  auto center = DbusNotificationCenter::connect(
      bus.address(), {"file:///home/u/.local/share/icons/orvanel.png", "app.orvanel.desktop"});
  ASSERT_TRUE(center) << center.error().text;
  std::vector<std::string> clicked;
  (*center)->set_click_handler([&](const std::string& id) { clicked.push_back(id); });

  EXPECT_TRUE((*center)->available());
  (*center)->post("00112233aabbccdd", "Pixel connected", "Fish & <chips>");
  (*center)->post("ffeeddccbbaa9988", "Second", "Plain");

  BusPeer peer(bus.address());
  const auto calls = peer.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "Pixel connected");
  // The mocked service announces "body-markup", so the plain body is escaped for it.
  EXPECT_EQ(calls[0].body, "Fish &amp; &lt;chips&gt;");
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", ""}));
  // The service shows the program's icon, and ties the notices to its launcher.
  for (const auto& call : calls) {
    EXPECT_EQ(call.app_icon, "file:///home/u/.local/share/icons/orvanel.png");
    EXPECT_EQ(call.desktop_entry, "app.orvanel.desktop");
  }

  // The mock numbers its notifications from 1. Another action of the first is no click; the
  // click on the second arrives after it, in order.
  peer.emit_action(1, "other");
  peer.emit_action(2, "default");
  ASSERT_TRUE(context.iterate_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"ffeeddccbbaa9988"}));
}

TEST(DbusNotificationCenter, ASessionWithoutTheServiceHasNoCentre) {
  // No service folder: a notification daemon installed on the machine is not started.
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto center = DbusNotificationCenter::connect(bus.address());
  ASSERT_TRUE(center) << center.error().text;
  EXPECT_FALSE((*center)->available());
  (*center)->post("00112233aabbccdd", "title", "body");  // nothing to reach; must not block or fail
}

}  // namespace
}  // namespace ov
