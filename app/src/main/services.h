// What the program takes from services that live in their own modules (network facts,
// connection check, notifications, Bluetooth, updates, the asynchronous page commands) and from
// the platform (event posting, keychain, child processes, the environment).
//
// Each entry is a plain function or object so that the program's wiring decides which
// implementation runs and tests inject their own. `default_services()` gives this machine's:
// the LAN addresses best first, the connection check, the notification centre on the session
// bus, the Bluetooth devices from BlueZ, the panels of the desktop's own settings program; no
// update key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "notifications/notification_center.h"
#include "ports/event_permission.h"
#include "ports/event_poster.h"
#include "ports/input_sources.h"
#include "ports/keychain.h"
#include "process/process_runner.h"
#include "server/server_config.h"
#include "store/key_sealer.h"
#include "system_facts/system_facts.h"

namespace ov::app {

class AppHandle;

// A usable LAN address of this computer (dotted IPv4) and the interface that carries it.
struct LanAddress {
  std::string interface_name;
  std::string address;
  friend bool operator==(const LanAddress&, const LanAddress&) = default;
};

// An IPv4 address of an interface that has a broadcast address (the local-network probe's
// targets); loopback addresses are included here and skipped by the probe.
struct InterfaceBroadcast {
  std::string interface_name;
  std::string address;
  std::string broadcast;
  friend bool operator==(const InterfaceBroadcast&, const InterfaceBroadcast&) = default;
};

// A UDP socket bound to "0.0.0.0:0" for one probe datagram; closed when dropped.
class ProbeSocket {
 public:
  virtual ~ProbeSocket() = default;
  [[nodiscard]] virtual Status enable_broadcast() = 0;
  [[nodiscard]] virtual Status send_to(std::string_view ipv4, std::uint16_t port,
                                       std::span<const std::uint8_t> bytes) = 0;
};

// A system Bluetooth device as the view shows it.
struct BtDevice {
  std::string id;  // 12 hex digits
  std::string name;
  std::optional<std::string> le;
  std::optional<std::string> classic;
  bool ambiguous = false;
  bool can_unpair = false;
  bool connected = false;
  bool input = false;
  friend bool operator==(const BtDevice&, const BtDevice&) = default;
};

// The connection-check record.
struct NetworkRecord {
  std::string profile;
  std::string medium;
  std::string adapter;
  friend bool operator==(const NetworkRecord&, const NetworkRecord&) = default;
};
struct CheckPermissions {
  bool input = false;
  bool network = false;
};
struct LastPhone {
  std::string name;
  std::uint64_t last_seen = 0;
  bool connected = false;
};
struct ConnectionCheck {
  bool listening = false;
  std::optional<std::string> address;
  std::optional<NetworkRecord> network;
  std::string firewall;
  std::optional<CheckPermissions> permissions;
  std::optional<std::string> vpn;
  bool airdrop_everyone = false;
  std::optional<LastPhone> last;
};

// A check and its problem keys (listening, network_public, vpn, airdrop_everyone, firewall,
// accessibility, local_network, no_phone: only those that apply, in this order).
struct CheckedConnection {
  ConnectionCheck check;
  std::vector<std::string> failed;
};

// The body of an asynchronous page command: the arguments are already decoded (an object with
// exactly the command's keys, absent optional values as null). Runs on the async runtime;
// answers compact JSON or an error text.
using AsyncCommandBody =
    std::function<Result<std::string>(AppHandle& handle, const nlohmann::json& args)>;

struct Services {
  // Network facts.
  std::function<std::vector<LanAddress>()> list_lan_addresses;
  std::function<std::vector<InterfaceBroadcast>()> list_interface_broadcasts;
  std::function<Result<std::unique_ptr<ProbeSocket>>()> bind_probe_socket;
  std::function<bool()> read_airdrop_everyone;
  // Opens a settings pane ("other", "local_network", "firewall", "bluetooth", "input") in the
  // desktop's own settings; an error when nothing opened (the command then says what to do).
  std::function<Status(std::string_view pane)> open_settings_pane;

  // The connection check with its problem keys; the `connection_check` command is not offered
  // while it is empty. Blocking (it may run child processes).
  std::function<CheckedConnection(AppHandle& handle)> run_connection_check;

  // Notifications: makes the program's delegate the center's when there is a center.
  std::function<void(AppHandle& handle)> install_notification_delegate;
  // The session's notification centre, asked once on the main thread at setup; none or null:
  // nothing is shown.
  std::function<std::shared_ptr<NotificationCenter>()> notification_center;

  // Event posting: the watcher's answer now, and the request that makes the system ask the
  // user (true when access is granted already). None: this machine's permission.
  std::function<bool()> input_allowed;
  std::function<bool()> request_input_access;
  // Which way input goes and where the person's answer to the desktop's dialog stands. None:
  // this machine's (system_input_route, the permission's request_state).
  std::function<InputRoute()> input_route;
  std::function<InputRequest()> input_request;

  // Bluetooth: the fifth platform hook. It answers at once with what is known and never waits
  // for the system (it runs in every phone's welcome, on the link's thread).
  std::function<std::optional<std::string>()> bt_controller_address;
  // The system's devices that carry one of the names (empty at once for no names); none when
  // the system's list cannot be read. Blocking. Not set: the program holds no device list.
  std::function<std::optional<std::vector<BtDevice>>(std::span<const std::string> names)>
      read_bt_devices;
  // Whether the phone's Bluetooth input link is up; an error where the system cannot tell.
  std::function<Result<bool>()> read_bt_link_state;

  // Updates: the daily loop, started only when the build carries an updater key.
  std::function<void(AppHandle& handle)> run_update_loop;
  // Updates: puts right what an install cut short (a power loss, a kill) left beside the
  // program folder. Run once at start, before an update or the loop could look at it. Answers
  // the program file to restart and to start at login from now on, when it knows it.
  std::function<std::optional<std::filesystem::path>()> repair_interrupted_install;
  // Where the program file is now, asked after that repair when it did not say: the launcher
  // in the applications menu and the login item name it. Empty: neither is written at start.
  std::function<std::optional<std::filesystem::path>()> program_file;

  // The asynchronous page commands by name (bt_unpair, send_report, check_update,
  // update_status, install_update, install_gamepad_driver, uninstall_gamepad_driver); a
  // command without a body is not offered.
  std::map<std::string, AsyncCommandBody, std::less<>> async_commands;

  // Platform.
  // Called once at setup, after the display opened and before the permission watch and the
  // input thread start: sets up the machine's input backend (event posting, layouts,
  // permission) and puts its poster and sources into these services. Empty: keep those below.
  std::function<void(Services& services)> start_input_backend;
  // Called once setup knows the data folder and the store's sealer: where the input backend
  // keeps what it must keep sealed (the portal's restore token). Empty: nothing is kept.
  std::function<void(KeySealer& sealer, const std::filesystem::path& data_folder)>
      keep_input_secrets;
  std::shared_ptr<EventPoster> event_poster;
  InputSources* input_sources = nullptr;  // the keyboard layouts' sources
  std::shared_ptr<keychain::Keychain> keychain;
  std::shared_ptr<ProcessRunner> processes;
  SystemFacts* system_facts = nullptr;
  std::function<std::optional<std::string>(const char* name)> env;
  // The pretty host name, then the host name; none when the system gives neither.
  std::function<std::optional<std::string>()> system_computer_name;
};

// The services of this machine.
[[nodiscard]] Services default_services();

// getifaddrs: usable LAN IPv4 addresses (no 127/8, 169.254/16, 0.0.0.0 or 100.64/10) of
// interfaces that are up, in the system's order.
[[nodiscard]] std::vector<LanAddress> list_lan_addresses_getifaddrs();
// getifaddrs: every IPv4 address of an up interface that has a broadcast address.
[[nodiscard]] std::vector<InterfaceBroadcast> list_interface_broadcasts_getifaddrs();
// A UDP socket bound to 0.0.0.0:0.
[[nodiscard]] Result<std::unique_ptr<ProbeSocket>> bind_udp_probe_socket();

}  // namespace ov::app
