#include "main/services_desktop.h"

#include "bluetooth/bt_devices.h"
#include "main/app.h"
#include "main/window_helpers.h"
#include "server/session_registry.h"
#include "bluetooth/bt_unpair.h"
#include "bt_system/bluez_source.h"
#include "net/airdrop.h"
#include "net/lan_addresses.h"
#include "net/settings_pane.h"
#include "notifications/dbus_notification_center.h"

namespace ov::app {
namespace {

BtDevice from_system_device(const ov::BtDevice& d) {
  return BtDevice{d.id, d.name, d.le, d.classic, d.ambiguous, d.can_unpair, d.connected, d.input};
}

}  // namespace

void add_desktop_services(Services& services) {
  services.list_lan_addresses = [] {
    std::vector<LanAddress> out;
    for (const auto& entry : ov::list_lan_addresses())
      out.push_back({entry.name, entry.text()});
    return out;
  };
  auto runner = services.processes;
  if (runner) {
    services.open_settings_pane = [runner](std::string_view pane) {
      return ov::open_settings_pane(*runner, pane);
    };
    services.read_airdrop_everyone = [runner] { return ov::read_airdrop_everyone(*runner); };
  }
  services.notification_center = []() -> std::shared_ptr<NotificationCenter> {
    auto center = DbusNotificationCenter::connect();
    if (!center)
      return nullptr;
    return std::shared_ptr<NotificationCenter>(std::move(center).value());
  };
  auto bluetooth = std::make_shared<BluezBluetoothSource>();
  services.read_bt_devices =
      [bluetooth](std::span<const std::string> names) -> std::optional<std::vector<BtDevice>> {
    auto devices = ov::read_bt_devices(*bluetooth, names);
    if (!devices)
      return std::nullopt;
    std::vector<BtDevice> out;
    for (const auto& d : *devices)
      out.push_back(from_system_device(d));
    return out;
  };
  services.bt_controller_address = [bluetooth] { return ov::bt_controller_address(*bluetooth); };
  services.async_commands["bt_unpair"] = [bluetooth](AppHandle& handle,
                                                     const nlohmann::json& args) -> Result<std::string> {
    App& app = *handle.app();
    BtDeviceCache cache;
    // The list read again after an unpairing is the App's before the pages hear of it.
    BtUnpairEnv env{*bluetooth, cache, [&app] { return saved_phones(*app.server); },
                    [&] {
                      if (auto devices = cache.get()) {
                        std::vector<BtDevice> kept;
                        for (const auto& d : *devices)
                          kept.push_back(from_system_device(d));
                        app.bt_devices.set(std::move(kept));
                      }
                      emit_changed(handle);
                    }};
    if (auto done = ov::bt_unpair(args.at("id").get<std::string>(), env); !done)
      return fail(done.error().text);
    return std::string("null");
  };
  services.read_bt_link_state = [] { return ov::read_bt_link_state(); };
}

}  // namespace ov::app
