/*
 * Gathers the program's state into one ordered JSON object and turns it into the text the pages
 * receive. build_view first takes snapshots from the shell, the services and the server, then
 * copies the App's own fields into locals while five locks are held together. With the locks
 * released it applies the pairing guard, and the pairing keys are filled in after that. This order
 * counts: the guard may close the pairing window and clear the QR code and the prompt, so asking
 * for the view can change the server's state as well as report it.
 */
#include "main/view.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "i18n/language_settings.h"
#include "i18n/languages.h"
#include "input/permission_watch.h"
#include "input/system_facts.h"
#include "main/background.h"
#include "main/bt_match.h"
#include "main/input_grant.h"
#include "main/input_texts.h"
#include "main/window_helpers.h"
#include "ports/event_permission.h"
#include "qr/qr_svg.h"
#include "server/pairing_ops.h"
#include "server/preset_services.h"
#include "server/session_registry.h"

namespace ov::app {
namespace {

using Json = nlohmann::ordered_json;

// A strict limit on a notice's age: at 599 seconds it is still in the view, at 600 it is not.
constexpr auto kNoticeLife = std::chrono::seconds(600);

// An empty value becomes an explicit null, so the key stays in the record and the key list is the
// same whatever the state.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Keeps three answers apart: true, false, and null for "not known". A plain bool would turn the
// last into false.
Json optional_bool(const std::optional<bool>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The order of the assignments is the order of the keys in the text, and view_test.cpp checks it.
Json bt_row(const BtDevice& device) {
  Json row;
  row["id"] = device.id;
  row["name"] = device.name;
  row["ambiguous"] = device.ambiguous;
  row["can_unpair"] = device.can_unpair;
  row["le"] = optional_text(device.le);
  row["classic"] = optional_text(device.classic);
  row["connected"] = device.connected;
  row["input"] = device.input;
  return row;
}

// The marker's status: true when the status question succeeded and found the file.
bool marker_exists(const std::filesystem::path& path, bool on_error) {
  // The overload with an error code does not throw. A file that is simply absent is not an error
  // and gives false; on_error answers for a status that could not be read, such as a folder
  // without search permission.
  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  return error ? on_error : exists;
}

}  // namespace

Json network_json(const NetworkRecord& network) {
  Json record;
  record["profile"] = network.profile;
  record["medium"] = network.medium;
  record["adapter"] = network.adapter;
  return record;
}

// A source that feeds several keys is read once and kept in a local, so those keys agree with each
// other within one view even if the state changes meanwhile.
Json build_view(AppHandle& handle) {
  App& app = *handle.app();
  Server& server = *app.server;
  Services& services = handle.services();

  // A failed or missing answer from the shell counts as off.
  auto login = handle.shell().login_item_enabled();
  const bool autostart = login && *login;
  const bool window_visible = main_window_visible(handle);
  // The service may be unset, which reads as no addresses. An empty list has two effects further
  // down: the network is null, and the guard ends any pairing.
  const auto lan = services.list_lan_addresses ? services.list_lan_addresses()
                                               : std::vector<LanAddress>{};
  // The port the listener is bound to (the system's pick when the configuration asks for 0).
  const std::uint16_t bound = server.tcp_port.load();
  // While tcp_port still reads 0 the configured port stands in. The same value goes into the
  // link's addresses and into ports.tcp, so the QR code and the firewall texts name the same port.
  const std::uint16_t port = bound != 0 ? bound : app.port;
  std::vector<std::string> link_addresses;
  for (const auto& address : lan)
    link_addresses.push_back(address.address + ":" + std::to_string(port));
  // The record describes the interface of the first address alone, however many there are.
  std::optional<NetworkRecord> network;
  if (!lan.empty())
    network = NetworkRecord{"none", "other", lan.front().interface_name};

  // Whether this holds a link is what "pairing" starts from; the guard can later turn it to false
  // but not to true.
  const auto link = pairing_link(server, link_addresses);
  const auto connected_ids = connected_phone_ids(server);
  auto is_connected = [&](const std::string& id) {
    return std::find(connected_ids.begin(), connected_ids.end(), id) != connected_ids.end();
  };

  const auto devices = app.bt_devices.get();
  const auto phones = saved_phones(server);
  // All saved names are needed, not just the row's own: a name that two phones share cannot tell
  // which of them a device is.
  const auto names = saved_bt_names(phones);
  Json rows = Json::array();
  std::optional<std::string> connected_name;
  bool network_reached = false;
  for (const auto& phone : phones) {
    const bool connected = is_connected(phone.id);
    Json carries = Json::array();
    if (connected) {
      // The maps' lock covers just the lookup and the copy for this phone, and is released before
      // the row is built. A connected phone without an entry keeps the empty array, as does a
      // phone that is not connected.
      auto& maps = server.phone_maps();
      std::lock_guard lock(maps.mutex);
      if (auto it = maps.carries.find(phone.id); it != maps.carries.end())
        carries = it->second;
    }
    Json row;
    row["id"] = phone.id;
    row["name"] = phone.name;
    row["model"] = phone.model;
    row["connected"] = connected;
    row["paired_at"] = phone.paired_at;
    row["last_seen"] = phone.last_seen;
    row["bt_name"] = phone.bt_name;
    row["bt_bonded"] = optional_bool(phone.bt_bonded);
    row["bt_carries"] = std::move(carries);
    row["bt_here"] = optional_bool(bt_here(devices, names, phone.bt_name));
    row["bt_tells_link"] = phone.bt_tells_link;
    rows.push_back(std::move(row));
    // With several phones connected, the first in the saved order gives the name.
    if (connected && !connected_name)
      connected_name = phone.name;
    // A last_seen of 0 means not seen yet. Phones with last_seen 20 and 0, neither connected, give
    // true because of the first.
    network_reached = network_reached || connected || phone.last_seen != 0;
  }

  const std::string name = server.computer_name();
  const auto preset_phones = preset_phone_ids(server);
  const bool listening = server.listening.load();
  const bool network_public = network && network->profile == "public";
  const bool airdrop_everyone =
      services.read_airdrop_everyone ? services.read_airdrop_everyone() : false;
  const bool add_open = app.add_open.load();
  const auto [open_left, pairing_left] = pairing_seconds_left(server);
  (void)open_left;
  std::optional<std::string> qr;
  if (link) {
    // If the code cannot be drawn, qr_svg stays null while pairing may still be true.
    if (auto svg = qr_svg(*link))
      qr = std::move(svg).value();
  }

  // The five App locks together, in their order.
  Json sas = nullptr;
  bool input_allowed = false;
  bool network_asked = false;
  std::string place;
  std::optional<std::string> accent;
  Json notice = nullptr;
  bool notifications = true;
  std::optional<std::string> blocked_app;
  bool telemetry = false;
  std::optional<std::string> bt_reconnecting;
  std::string lang, lang_choice, system_lang;
  {
    // The mutexes are taken one after another, so code that holds several of them at once has to
    // keep this order or risk a deadlock. Each unlocked() below relies on its own mutex being held
    // here.
    std::lock_guard sas_lock(app.sas.mutex());
    std::lock_guard place_lock(app.place.mutex());
    std::lock_guard notice_lock(app.notice.mutex());
    std::lock_guard blocked_lock(app.blocked_app.mutex());
    std::lock_guard reconnecting_lock(app.bt_reconnecting.mutex());
    if (const auto& prompt = app.sas.unlocked()) {
      sas = Json::object();
      sas["request"] = prompt->request;
      sas["name"] = prompt->name;
      sas["model"] = prompt->model;
      sas["code"] = prompt->code;
    }
    // This and the other calls in the block run with all five locks held, so a slow one delays
    // whoever else wants those fields.
    input_allowed = input_allowed_now(handle);
    network_asked = app.network_asked.load();
    place = app.place.unlocked();
    if (services.system_facts != nullptr)
      accent = input::read_accent_color(*services.system_facts);
    // The age is measured with the clock from the handle's options, which lets a test move time.
    // An expired notice is left out of the view but not cleared from the App.
    if (const auto& n = app.notice.unlocked();
        n && handle.options().clock() - n->set_at < kNoticeLife)
      notice = n->reason;
    // The file switches the setting off, so no file means on. A status error is passed as false
    // and therefore also reads as on.
    notifications = !marker_exists(app.notifications_off_file, false);
    blocked_app = app.blocked_app.unlocked();
    telemetry = !marker_present(app.telemetry->off_marker());
    bt_reconnecting = app.bt_reconnecting.unlocked();
    lang = i18n::current_language();
    lang_choice = i18n::language_choice();
    system_lang = i18n::system_language();
  }

  // The pairing guard: a window the Add dialog cannot use any more is closed.
  bool pairing = link.has_value();
  // One failed condition is enough. Minimising the settings window, for example, makes
  // window_visible false and ends the pairing although the rest still holds.
  if (pairing && !(add_open && listening && window_visible && input_allowed && network_asked &&
                   !network_public && !lan.empty())) {
    // The locals are cleared together with the window, so this very view already shows the closed
    // state, without a code or prompt left over from the reads above.
    close_pairing_window(server);
    pairing = false;
    qr.reset();
    sas = nullptr;
  }

  // ordered_json writes keys in the order they are first assigned, so moving a line below moves
  // its key in the text.
  Json view;
  view["name"] = name;
  view["preset_mirror"] = true;
  view["preset_phones"] = preset_phones;
  view["system_name"] = app.system_name;
  Json addresses = Json::array();
  for (const auto& address : lan)
    addresses.push_back(address.address);
  view["addresses"] = std::move(addresses);
  view["listening"] = listening;
  view["network"] = network ? network_json(*network) : Json(nullptr);
  view["pairing"] = pairing;
  view["window_visible"] = window_visible;
  view["add_open"] = add_open;
  view["pairing_left"] = pairing_left;
  view["qr_svg"] = optional_text(qr);
  view["phones"] = std::move(rows);
  view["connected"] = optional_text(connected_name);
  view["sas"] = std::move(sas);
  view["autostart"] = autostart;
  view["network_public"] = network_public;
  view["airdrop_everyone"] = airdrop_everyone;
  // The pages' words and controls for this system; phones are still told "macos" (the welcome).
  view["platform"] = "linux";
  view["permissions"] = true;
  view["input_allowed"] = input_allowed;
  view["input_wayland"] = wayland_without_x11(services);
  // Which way input goes ("x11", "portal", "xwayland", "none") and where the person's answer to
  // the desktop's request stands ("idle", "asking", "refused", "withdrawn").
  view["input_route"] = input_route_text(input_route_now(handle));
  view["input_request"] = input_request_text(input_request_now(handle));
  view["network_asked"] = network_asked;
  view["network_reached"] = network_reached;
  // The link's ports as bound (the configured ones before it listens), for the texts that name
  // them to a firewall.
  Json ports;
  ports["tcp"] = port;
  // Loaded once, so that the value compared with 0 is also the value written.
  const std::uint16_t udp_bound = server.udp_port.load();
  ports["udp"] = udp_bound != 0 ? udp_bound : server.config().udp_port;
  view["ports"] = std::move(ports);
  view["place"] = place;
  // Whether anything on this desktop shows tray icons (null until the shell knows), and where
  // the desktop puts a window's own buttons, which the page keeps clear.
  const shell::Desktop desktop = handle.shell().desktop();
  view["tray_host"] = optional_bool(desktop.tray_host);
  Json buttons;
  buttons["start"] = desktop.window_buttons.start;
  buttons["end"] = desktop.window_buttons.end;
  view["window_buttons"] = std::move(buttons);
  // There is one accent colour to report, so both themes get it. Without one the key itself is
  // null, not an object with null members.
  if (accent) {
    Json colours;
    colours["light"] = *accent;
    colours["dark"] = *accent;
    view["accent"] = std::move(colours);
  } else {
    view["accent"] = nullptr;
  }
  view["notice"] = std::move(notice);
  view["gamepad"] = nullptr;
  view["pad_dropped"] = false;
  view["notifications"] = notifications;
  view["blocked_app"] = optional_text(blocked_app);
  view["telemetry"] = telemetry;
  // Tells "no device list" from "an empty list": bt_phones is an empty array in both cases, but
  // this is false in the first and true in the second.
  view["bt_visible"] = devices.has_value();
  view["bt_manage"] = false;
  Json bt_phones = Json::array();
  if (devices) {
    for (const auto& device : *devices)
      bt_phones.push_back(bt_row(device));
  }
  view["bt_phones"] = std::move(bt_phones);
  view["bt_reconnecting"] = optional_text(bt_reconnecting);
  view["lang"] = lang;
  view["lang_choice"] = lang_choice;
  view["system_lang"] = system_lang;
  Json languages = Json::array();
  for (const auto& language : i18n::languages()) {
    Json row;
    row["code"] = std::string(language.code);
    row["name"] = std::string(language.native_name);
    languages.push_back(std::move(row));
  }
  view["languages"] = std::move(languages);
  return view;
}

// An indent of -1 gives text on one line, and characters outside ASCII are kept as they are. Names
// may hold bytes that are not valid UTF-8; the replace handler puts U+FFFD in their place, where
// the default handler would throw and the page would get no view at all.
std::string get_view(AppHandle& handle) {
  return build_view(handle).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ov::app
