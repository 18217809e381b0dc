/*
 * Builds the tray's menu, icon and tooltip from the saved phones and their connections, and
 * handles tray clicks, menu choices and window events. refresh_tray collects the state and hands
 * the results to the shell; a chosen item comes back to on_menu_event by its id, so the ids built
 * and the ids tested there have to match. Window events and tray clicks share flyout_hidden_at,
 * which tells a click that closed the flyout from one that should open it. The event handlers
 * check for a missing App, since they can be called without one.
 */
#include "main/tray.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iostream>

#include "common/utf8.h"
#include "i18n/language_settings.h"
#include "main/bt_match.h"
#include "main/pairing_rules.h"
#include "main/quit.h"
#include "main/settings_files.h"
#include "main/tray_pictures.h"
#include "main/window_helpers.h"
#include "server/pairing_ops.h"
#include "server/preset_services.h"
#include "server/session_registry.h"
#include "telemetry/text.h"

namespace ov::app {
namespace {

using shell::kFlyoutWindow;
using shell::kMainWindow;
using shell::MenuItem;

// How long after the flyout lost the focus a tray click still counts as the click that closed it.
constexpr auto kFlyoutClickQuiet = std::chrono::milliseconds(400);

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode lower case through the C.UTF-8 locale's tables (made once, never freed).
char32_t to_lower(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale only A to Z are lowered; other characters stay as they are.
  if (utf8 == static_cast<locale_t>(nullptr))
    return c < 0x80 && c >= 'A' && c <= 'Z' ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Malformed bytes are kept as they are.
template <class F>
std::string map_chars(std::string_view text, F&& fn) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // A byte that does not decode is copied alone and decoding resumes at the next one, so one
    // broken byte does not swallow the valid text after it.
    auto ch = decode_utf8_at(text, pos);
    if (!ch) {
      out += text[pos++];
      continue;
    }
    fn(out, ch->code);
    pos += ch->length;
  }
  return out;
}

std::string lower_case(std::string_view text) {
  return map_chars(text, [](std::string& out, char32_t c) { append_utf8(out, to_lower(c)); });
}

bool has_session(const TrayFacts& facts, const Phone& phone) {
  return std::find(facts.connected_ids.begin(), facts.connected_ids.end(), phone.id) !=
         facts.connected_ids.end();
}

// Both flags are needed: a matched device that is connected without input, or has input but is not
// connected, does not count.
bool bt_input_connected(const TrayFacts& facts, const Phone& phone) {
  auto device = match_bt_device(facts.bt_devices, facts.bt_names, phone.bt_name);
  return device && device->connected && device->input;
}

MenuItem item(std::string id, std::string label, bool enabled = true) {
  return MenuItem{MenuItem::Kind::item, std::move(id), std::move(label), enabled, {}};
}

MenuItem separator() {
  return MenuItem{MenuItem::Kind::separator, "", "", true, {}};
}

std::string tr(std::string_view key, std::initializer_list<i18n::Param> params = {}) {
  return i18n::translate(key, std::span<const i18n::Param>(params.begin(), params.size()));
}

TrayFacts tray_facts(App& app, const std::vector<std::string>& connected_ids,
                     std::span<const Phone> phones) {
  TrayFacts facts;
  facts.connected_ids = connected_ids;
  // When no device list is to be had, it is taken as empty, so no phone counts as connected over
  // Bluetooth.
  facts.bt_devices = app.bt_devices.get().value_or(std::vector<BtDevice>{});
  facts.bt_names = saved_bt_names(phones);
  return facts;
}

// A failed query counts as not visible.
bool flyout_visible(shell::Shell& shell) {
  auto visible = shell.window_visible(kFlyoutWindow);
  return visible && *visible;
}

bool tray_host_missing(AppHandle& handle) {
  // Only a definite false counts; while the state is not known the host is not treated as missing.
  return handle.shell().desktop().tray_host == false;
}

}  // namespace

// The subfolders follow the icon theme layout that tray hosts search by name. The folder is
// returned only once every picture is written, so the caller never names an icon from a
// half-written theme.
std::optional<std::filesystem::path> write_tray_icon_theme(const std::filesystem::path& folder) {
  const auto status = folder / "hicolor" / "scalable" / "status";
  std::error_code error;
  std::filesystem::create_directories(status, error);
  if (error)
    return std::nullopt;
  for (bool connected : {false, true}) {
    const auto picture = tray_picture(connected);
    if (!write_whole_file(status / (std::string(picture.symbolic_name) + ".svg"), picture.symbolic_svg) ||
        !write_whole_file(status / (std::string(picture.plain_name) + ".svg"), picture.plain_svg))
      return std::nullopt;
  }
  return folder;
}

// Takes a colon-separated list and compares whole entries. For "ubuntu:GNOME", "ubuntu" does not
// match, its 7 characters with the colon are removed, and "GNOME" matches.
bool panel_recolours_symbolic_icons(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    const auto colon = current_desktop.find(':');
    const auto name = current_desktop.substr(0, colon);
    if (name == "GNOME" || name == "KDE")
      return true;
    if (colon == std::string_view::npos)
      break;
    current_desktop.remove_prefix(colon + 1);
  }
  return false;
}

shell::TrayIcon tray_icon(const App& app, bool connected) {
  const auto picture = tray_picture(connected);
  shell::TrayIcon icon;
  if (app.icon_theme) {
    icon.name = app.tray_symbolic ? picture.symbolic_name : picture.plain_name;
    icon.theme_folder = app.icon_theme->string();
  }
  // The PNGs are added with or without a theme folder, so the icon has a picture even when the
  // theme could not be written.
  for (const auto png : picture.pngs)
    icon.pngs.emplace_back(png.begin(), png.end());
  return icon;
}

// A single ampersand in a menu label marks a shortcut letter, so "R&D" becomes "R&&D" to show as
// typed. Control characters such as a line break become spaces, which keeps the label on one line.
std::string escape_menu_label(std::string_view text) {
  return map_chars(text, [](std::string& out, char32_t c) {
    if (is_control(c))
      out += ' ';
    else if (c == '&')
      out += "&&";
    else
      append_utf8(out, c);
  });
}

// Phones connected by session or Bluetooth come first, then the latest seen, then by name. A
// connected phone last seen at 100 thus precedes a merely saved one seen at 200. The facts must
// stay the same during a sort, or the order would contradict itself.
bool compare_tray_phones(const Phone& a, const Phone& b, const TrayFacts& facts) {
  auto group = [&](const Phone& p) {
    return has_session(facts, p) || bt_input_connected(facts, p) ? 0 : 1;
  };
  if (int ga = group(a), gb = group(b); ga != gb)
    return ga < gb;
  if (a.last_seen != b.last_seen)
    return a.last_seen > b.last_seen;
  // Byte order of the lower-cased names; a prefix sorts first.
  return lower_case(a.name) < lower_case(b.name);
}

shell::Menu build_tray_menu(std::span<const Phone> phones, const TrayFacts& facts,
                            std::string_view computer_name) {
  shell::Menu menu;
  // The empty id matches nothing in on_menu_event, and the item is disabled as well.
  menu.push_back(item("", tr(phones.empty() ? "tray.title.empty" : "tray.title"), false));
  std::vector<Phone> sorted(phones.begin(), phones.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Phone& a, const Phone& b) {
    return compare_tray_phones(a, b, facts);
  });
  for (const auto& phone : sorted) {
    const std::string name = escape_menu_label(phone.name);
    // The submenu carries the phone's identity so that the tray keeps one entry number per
    // phone whatever the order or the other phones are.
    MenuItem submenu{MenuItem::Kind::submenu, "phone:" + phone.id, "", true, {}};
    // The session is tested first, so a phone connected both ways is listed under Wi-Fi. Only this
    // branch offers to disconnect.
    if (has_session(facts, phone)) {
      submenu.label = tr("tray.phone.wifi", {{"name", name}});
      submenu.children.push_back(item("home", tr("tray.show_connection")));
      submenu.children.push_back(item("disconnect:" + phone.id, tr("tray.disconnect")));
    } else if (bt_input_connected(facts, phone)) {
      submenu.label = tr("tray.phone.bluetooth", {{"name", name}});
      submenu.children.push_back(item("home", tr("tray.show_connection")));
    } else {
      submenu.label = tr("tray.phone.saved", {{"name", name}});
      submenu.children.push_back(
          item("", tr("tray.instruction", {{"pc", escape_menu_label(computer_name)}}), false));
    }
    menu.push_back(std::move(submenu));
  }
  menu.push_back(separator());
  menu.push_back(item("add", tr("tray.add")));
  menu.push_back(item("settings", tr("tray.settings")));
  menu.push_back(separator());
  menu.push_back(item("quit", tr("tray.quit")));
  return menu;
}

// Uses the App without a null check, so the caller must have made sure of it, as refresh_tray
// does.
shell::Menu build_tray_menu(AppHandle& handle, const std::vector<std::string>& connected_ids) {
  App& app = *handle.app();
  const auto phones = saved_phones(*app.server);
  return build_tray_menu(phones, tray_facts(app, connected_ids, phones),
                         app.server->computer_name());
}

void refresh_tray(AppHandle& handle) {
  App* app = handle.app();
  if (app == nullptr || !app->menubar_icon.get())
    return;
  auto& shell = handle.shell();
  // Fetched once and used for the menu, the icon and the tooltip, so that all three rest on the
  // same set of sessions.
  const auto connected_ids = connected_phone_ids(*app->server);
  std::vector<Phone> connected;
  // A connected id without a saved phone is dropped here and does not turn the icon to connected.
  for (auto& phone : saved_phones(*app->server)) {
    if (std::find(connected_ids.begin(), connected_ids.end(), phone.id) != connected_ids.end())
      connected.push_back(std::move(phone));
  }
  std::stable_sort(connected.begin(), connected.end(),
                   [](const Phone& a, const Phone& b) { return a.last_seen > b.last_seen; });
  std::string names;
  for (const auto& phone : connected)
    names += (names.empty() ? "" : ", ") + phone.name;

  (void)shell.set_tray_menu(build_tray_menu(handle, connected_ids));
  (void)shell.set_tray_icon(tray_icon(*app, !connected.empty()));
  (void)shell.set_tray_tooltip(connected.empty() ? tr("tray.tip.waiting")
                                                 : tr("tray.tip.connected", {{"name", names}}));
}

void on_tray_click(AppHandle& handle, const shell::TrayEvent& event) {
  // Acting only on the release makes a press and its release toggle the flyout once.
  if (event.kind != shell::TrayEventKind::click || event.button != shell::MouseButton::left ||
      event.state != shell::ButtonState::released)
    return;
  App* app = handle.app();
  auto& shell = handle.shell();
  if (app == nullptr || !shell.window_exists(kFlyoutWindow))
    return;
  if (flyout_visible(shell)) {
    (void)shell.hide_window(kFlyoutWindow);
    return;
  }
  // Clicking the icon can take the focus from the open flyout and hide it before the click arrives
  // here; without this check the click would open it again. A click 150 ms after the hiding is
  // ignored, one after 500 ms opens the flyout. The time is cleared as it is read, so one hiding
  // swallows at most one click.
  auto hidden_at = app->flyout_hidden_at.with([](std::optional<Clock::time_point>& at) {
    return std::exchange(at, std::nullopt);
  });
  if (hidden_at && handle.options().clock() - *hidden_at < kFlyoutClickQuiet)
    return;
  auto scale = shell.scale_factor(kFlyoutWindow);
  // Logical coordinates are scaled to physical ones: at a scale of 2, x = 100 is stored as 200. A
  // failed scale query counts as 1. The rectangle is stored before the event goes out, so a reader
  // that responds to the event finds this click's position.
  const double factor = event.physical ? 1.0 : (scale ? *scale : 1.0);
  app->tray_rect.set(shell::Rect{event.icon.x * factor, event.icon.y * factor,
                                 event.icon.width * factor, event.icon.height * factor});
  shell.emit_to(kFlyoutWindow, "flyout-shown", "null");
  (void)shell.show_window(kFlyoutWindow);
  (void)shell.focus_window(kFlyoutWindow);
}

void on_menu_event(AppHandle& handle, std::string_view item_id) {
  App* app = handle.app();
  if (app == nullptr)
    return;
  constexpr std::string_view kDisconnect = "disconnect:";
  // An id shorter than the prefix simply compares unequal. From "disconnect:ab12" the phone's id
  // "ab12" is passed on.
  if (item_id.substr(0, kDisconnect.size()) == kDisconnect) {
    host_disconnect(*app->server, item_id.substr(kDisconnect.size()));
  } else if (item_id == "add") {
    show_main_window(handle);
    emit_navigate(handle, "phones");
    set_add_dialog_open(handle, true);
  } else if (item_id == "home" || item_id == "settings") {
    // The dialog is closed before the window is shown, so one left open earlier does not greet the
    // user.
    set_add_dialog_open(handle, false);
    show_main_window(handle);
    emit_navigate(handle, "phones");
  } else if (item_id == "quit") {
    spawn_quit(handle);
  }
}

void on_window_event(AppHandle& handle, const shell::WindowEvent& event) {
  App* app = handle.app();
  auto& shell = handle.shell();
  using Kind = shell::WindowEventKind;
  if (event.label == kFlyoutWindow) {
    if (event.kind == Kind::close_requested) {
      (void)shell.hide_window(kFlyoutWindow);
    } else if (event.kind == Kind::focus_lost) {
      // The time is noted only if the flyout is still visible. A focus loss that arrives after a
      // tray click has hidden it must not start the quiet time, or the next click would be
      // ignored.
      if (app != nullptr && flyout_visible(shell))
        app->flyout_hidden_at.set(handle.options().clock());
      (void)shell.hide_window(kFlyoutWindow);
    }
    return;
  }
  // Without an App there is no pairing or monitor state to reset, so a close request only hides
  // the window.
  if (app == nullptr) {
    if (event.kind == Kind::close_requested)
      (void)shell.hide_window(event.label);
    return;
  }
  if (event.kind == Kind::close_requested) {
    // What depends on the open settings window ends with it: the add dialog, the input monitor,
    // pairing and the preset watch. This happens whether the window is then minimized or hidden.
    app->add_open = false;
    app->input_monitor = false;
    shell.emit("input-hidden", "null");
    close_pairing_window(*app->server);
    set_preset_watch(*app->server, preset_mirror::WatchRequest{});
    // Hidden, the window could only come back through the tray icon.
    if (tray_host_missing(handle))
      (void)shell.minimize_window(event.label);
    else
      (void)shell.hide_window(event.label);
  } else if (event.kind == Kind::resized || event.kind == Kind::focus_lost) {
    // These events only prompt a check whether the window has gone from view; while it is visible,
    // a resize or focus loss changes nothing. Unlike a close request, this path leaves add_open
    // and the preset watch alone.
    if (main_window_visible(handle))
      return;
    app->input_monitor = false;
    shell.emit("input-hidden", "null");
    if (is_pairing_open(*app->server))
      close_pairing_window(*app->server);
  }
}

void on_desktop_changed(AppHandle& handle) {
  App* app = handle.app();
  if (app == nullptr)
    return;
  auto& shell = handle.shell();
  const auto host = shell.desktop().tray_host;
  // Stores the new state and returns the previous one, so the branches below act on a change and
  // not on each call.
  const auto before = app->tray_host.with([&](std::optional<bool>& seen) { return std::exchange(seen, host); });
  // A previous state that was not known also passes, so a host found missing at the first call is
  // handled; a second false in a row is not.
  if (host == false && before != false) {
    std::cerr << "[tray] nothing on this desktop shows tray icons (no StatusNotifierWatcher on the "
                 "session bus): closing the settings window minimizes it\n";
    // A hidden window could not be reached without the icon, so it is minimized instead, which
    // puts it in the window list.
    auto visible = shell.window_visible(kMainWindow);
    if (shell.window_exists(kMainWindow) && visible && !*visible)
      (void)shell.minimize_window(kMainWindow);
  } else if (host == true && before == false) {
    // The icon brings the window back now: one left minimised for want of it (a start at
    // login before the panel came up) leaves the window list.
    auto visible = shell.window_visible(kMainWindow);
    // Both queries must succeed and say yes, so a settings window that is open on the screen stays
    // there.
    auto minimized = shell.window_minimized(kMainWindow);
    if (visible && *visible && minimized && *minimized)
      (void)shell.hide_window(kMainWindow);
  }
  // Sent on each call, even when the tray host is unchanged, since other parts of the desktop's
  // state may have changed.
  emit_changed(handle);
}

}  // namespace ov::app
