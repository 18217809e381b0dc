/*
 * Connects the service table to the desktop: network facts, settings panes, the connection check,
 * notifications and Bluetooth. Most entries are closures that call a library function and convert
 * its record into the program's own type of the same name. Objects that must outlast a call, such
 * as the BlueZ source and the check's sources, are held by shared pointers inside the closures.
 * add_desktop_services reads the process runner and the environment function from the table as it
 * runs, so both must be set before it is called.
 */
#include "main/services_desktop.h"

#include <cctype>
#include <filesystem>

#include "bluetooth/bt_devices.h"
#include "desktop_settings/settings_pane.h"
#include "main/app.h"
#include "main/window_helpers.h"
#include "server/session_registry.h"
#include "bluetooth/bt_unpair.h"
#include "bt_system/bluez_source.h"
#include "main/background.h"
#include "net/airdrop.h"
#include "net/connection_check.h"
#include "net/firewall.h"
#include "net/network_source.h"
#include "net/lan_addresses.h"
#include "login_item/launcher_entry.h"
#include "notifications/dbus_notification_center.h"

namespace ov::app {
namespace {

// A file:// address for an absolute path, each byte outside the unreserved set and "/"
// percent-encoded.
std::string file_address(const std::string& path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    // A space (0x20) becomes %20, and a two-byte UTF-8 letter such as C3 A9 becomes %C3%A9. The
    // loop variable is unsigned because isalnum is undefined for negative values and the shift
    // must give an index from 0 to 15.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The values are matched by position, so the order must follow the fields of the program's
// BtDevice; several neighbours are bool, and a swap would still compile.
BtDevice from_system_device(const ov::BtDevice& d) {
  return BtDevice{d.id, d.name, d.le, d.classic, d.ambiguous, d.can_unpair, d.connected, d.input};
}

// The program's record of services-2's check: the network record only with an adapter, the
// permissions only where input permission applies.
ConnectionCheck from_system_check(const ov::ConnectionCheck& c) {
  ConnectionCheck out;
  out.listening = c.listening;
  out.address = c.address;
  if (c.adapter)
    out.network = NetworkRecord{c.profile, c.medium, *c.adapter};
  out.firewall = c.firewall;
  // Anything but allowed is shown as not allowed. The local-network answer travels in the same
  // record, so it is left out as well where input permission does not apply.
  if (c.input != InputPermission::not_applicable)
    out.permissions = CheckPermissions{c.input == InputPermission::allowed, c.network};
  out.vpn = c.vpn;
  out.airdrop_everyone = c.airdrop_everyone;
  if (c.last)
    out.last = LastPhone{c.last->name, c.last->last_seen, c.last->connected};
  return out;
}

// What the check reads the system through, kept for the life of the program.
struct CheckSources {
  SystemNetworkSource network;
  AirDropCache airdrop;
};

}  // namespace

std::function<ov::ConnectionCheck(AppHandle& handle)> system_connection_check(
    std::shared_ptr<ProcessRunner> runner) {
  // Made once per returned function and shared by its copies, so the AirDrop cache carries over
  // from one check to the next.
  auto sources = std::make_shared<CheckSources>();
  return [runner, sources](AppHandle& handle) {
    App& app = *handle.app();
    // The program's state is read at the start of each check, so the function can be built before
    // the App exists but must be called only once it does.
    ConnectionCheckInputs inputs{app.server->listening.load(), app.network_asked.load(),
                                 input_allowed_now(handle), saved_phones(*app.server),
                                 connected_phone_ids(*app.server)};
    ConnectionCheckEnv env{sources->network, *runner, sources->airdrop, current_executable()};
    return ov::run_connection_check(inputs, env);
  };
}

std::function<Status(std::string_view pane)> desktop_settings_opener(
    std::shared_ptr<ProcessRunner> runner,
    std::function<std::optional<std::string>(const char* name)> env, std::string net_devices) {
  return [runner, env, net_devices](std::string_view pane) -> Status {
    // Built on each call, so the environment is read when the pane is opened. Without an
    // environment function both strings stay empty.
    DesktopSession session;
    session.net_devices = net_devices;
    if (env) {
      session.desktops = env("XDG_CURRENT_DESKTOP").value_or("");
      session.search_path = env("PATH").value_or("");
    }
    return ov::open_settings_pane(*runner, pane, session);
  };
}

void add_desktop_services(Services& services) {
  services.list_lan_addresses = [] {
    std::vector<LanAddress> out;
    for (const auto& entry : ov::list_lan_addresses())
      out.push_back({entry.name, entry.text()});
    return out;
  };
  auto runner = services.processes;
  // Without a process runner these three entries keep what they held; while run_connection_check
  // is empty, the page is not offered the command.
  if (runner) {
    services.open_settings_pane = desktop_settings_opener(runner, services.env);
    services.read_airdrop_everyone = [runner] { return ov::read_airdrop_everyone(*runner); };
    services.run_connection_check = [check = system_connection_check(runner)](AppHandle& handle) {
      // The record and the problem keys come from the same result, so they cannot contradict each
      // other.
      const auto done = check(handle);
      return CheckedConnection{from_system_check(done), ov::list_failed_checks(done)};
    };
  }
  services.notification_center = [env = services.env]() -> std::shared_ptr<NotificationCenter> {
    // The icon set-up put into the user's icon theme, by its file: a notification service
    // that looks only in the system's themes (dunst) shows it all the same.
    NotificationIdentity identity{std::string(kLauncherId), std::string(kLauncherId)};
    if (auto data = user_data_folder(env)) {
      const auto icon = launcher_icon_path(*data, 128);
      // The overload with an error code does not throw; a file that cannot be examined counts as
      // missing, and the identity keeps the icon name.
      std::error_code missing;
      if (std::filesystem::exists(icon, missing))
        identity.icon = file_address(icon);
    }
    auto center = DbusNotificationCenter::connect({}, std::move(identity));
    // No connection is not an error for the caller: null means that nothing is shown.
    if (!center)
      return nullptr;
    return std::shared_ptr<NotificationCenter>(std::move(center).value());
  };
  // One source serves the device list, the controller address and the unpairing, and lives as long
  // as any of their closures.
  auto bluetooth = std::make_shared<BluezBluetoothSource>();
  services.read_bt_devices =
      [bluetooth](std::span<const std::string> names) -> std::optional<std::vector<BtDevice>> {
    auto devices = ov::read_bt_devices(*bluetooth, names);
    // An unreadable list stays distinct from an empty one, which means that no device matched.
    if (!devices)
      return std::nullopt;
    std::vector<BtDevice> out;
    for (const auto& d : *devices)
      out.push_back(from_system_device(d));
    return out;
  };
  services.bt_controller_address = bt_controller_address_hook(bluetooth);
  services.async_commands["bt_unpair"] = [bluetooth](AppHandle& handle,
                                                     const nlohmann::json& args) -> Result<std::string> {
    App& app = *handle.app();
    // Belongs to this one unpairing. The callbacks below refer to it and to other locals, so they
    // are valid only until bt_unpair returns.
    BtDeviceCache cache;
    // The list read again after an unpairing is the App's before the pages hear of it.
    BtUnpairEnv env{*bluetooth, cache, [&app] { return saved_phones(*app.server); },
                    [&] {
                      // When the cache holds no list, the App keeps the one it had; the pages are
                      // told of a change either way.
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
