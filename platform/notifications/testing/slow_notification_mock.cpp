/*
 * Starts the mocked notification service, then slows it over the bus by giving two of its methods
 * new bodies. The service must be running before it is slowed, because the change is itself a call
 * to it.
 */
#include "notifications/testing/slow_notification_mock.h"

#include <iterator>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "dbus/bus_connection.h"

namespace ov::testing {

ChildProcess start_notification_mock(PrivateBus& bus, const std::filesystem::path& log) {
  std::vector<std::string> args{"--template", "notification_daemon"};
  if (!log.empty()) {
    args.emplace_back("--logfile");
    args.push_back(log.string());
  }
  return bus.start_mock(args, "org.freedesktop.Notifications");
}

bool slow_down_notification_mock(const std::string& bus_address, int seconds) {
  auto opened = dbus::open_bus(bus_address, G_BUS_TYPE_SESSION);
  if (!opened)
    return false;
  bool ok = true;
  // The body is Python that the mock runs: for 3 seconds, "time.sleep(3)", then on its own line
  // the `ret` assignment that sets the answer.
  const std::string wait = "time.sleep(" + std::to_string(seconds) + ")\n";
  const std::pair<const char*, std::string> methods[] = {
      {"GetCapabilities", wait + "ret = ['body', 'body-markup']"},
      {"Notify", wait + "ret = 1"},
  };
  // Input and output signatures, matched to `methods` by index; keep both arrays in the same
  // order.
  const char* signatures[][2] = {{"", "as"}, {"susssasa{sv}i", "u"}};
  for (std::size_t i = 0; i < std::size(methods); ++i) {
    GVariant* reply = g_dbus_connection_call_sync(
        *opened, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.Notifications", methods[i].first,
                      signatures[i][0], signatures[i][1], methods[i].second.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // One refusal makes the result false, yet the other method is still tried.
    ok = ok && reply != nullptr;
    if (reply)
      g_variant_unref(reply);
  }
  g_object_unref(*opened);
  return ok;
}

}  // namespace ov::testing
