// The tray icon and its menu, the click that opens the flyout, the menu's actions, the window
// rules (both windows hide instead of closing) and the run-loop events.
//
// Every function here runs on the main thread except schedule_tray_refresh, which only posts.
// The App mutexes touched here are held for one copy, store or take each, never across a call
// into the shell or the server.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.h"
#include "shell/shell.h"
#include "store/phone.h"

namespace ov::app {

// Control characters (U+0000..U+001F, U+007F..U+009F) become spaces, then "&" becomes "&&".
[[nodiscard]] std::string escape_menu_label(std::string_view text);

// What the tray's phone order and entries are decided from.
struct TrayFacts {
  std::vector<std::string> connected_ids;  // phones with a session
  std::vector<BtDevice> bt_devices;        // the kept device list (none counts as empty)
  std::vector<std::string> bt_names;       // saved_bt_names
};

// True when `a` sorts before `b`: phones with a session or a connected Bluetooth input device
// first, then the most recently seen, then by lower-cased name.
[[nodiscard]] bool compare_tray_phones(const Phone& a, const Phone& b, const TrayFacts& facts);

// The menu: the title, one submenu per saved phone in tray order, then add, settings and quit.
[[nodiscard]] shell::Menu build_tray_menu(std::span<const Phone> phones, const TrayFacts& facts,
                                          std::string_view computer_name);
// The same from the program's state.
[[nodiscard]] shell::Menu build_tray_menu(AppHandle& handle,
                                          const std::vector<std::string>& connected_ids);

// Writes the tray's symbolic and plain icons under `folder`, laid out as an icon theme
// ("hicolor/scalable/status/<name>.svg"), so that a panel can find them by name; answers the
// folder, none when a write failed.
[[nodiscard]] std::optional<std::filesystem::path> write_tray_icon_theme(
    const std::filesystem::path& folder);
// Whether the panels of the desktop named by XDG_CURRENT_DESKTOP ("ubuntu:GNOME", "KDE", ...)
// paint a symbolic icon in their own colours, and follow a change of theme by themselves.
// Others (Xfce, LXQt, and what this program does not know) draw a named icon as it is: a
// symbolic one in its file's fixed dark colour is then lost on a dark panel.
[[nodiscard]] bool panel_recolours_symbolic_icons(std::string_view current_desktop);
// The tray's picture for the state: the themed icon (when the theme folder was written),
// symbolic or plain as `app.tray_symbolic` says, and the pixel pictures.
[[nodiscard]] shell::TrayIcon tray_icon(const App& app, bool connected);

// Rebuilds the menu, the picture and the tooltip; every failure leaves the old one. Main thread.
void refresh_tray(AppHandle& handle);

// A tray event: a left-button release toggles the flyout, except within 400 ms of the flyout
// hiding itself (that click is what took its focus away).
void on_tray_click(AppHandle& handle, const shell::TrayEvent& event);
// A menu item: "disconnect:<id>", "add", "home", "settings", "quit"; others do nothing.
void on_menu_event(AppHandle& handle, std::string_view item_id);
// Close requests hide, or minimise the settings window while nothing shows tray icons; the
// settings window going out of sight stops the input monitor and an open pairing window.
void on_window_event(AppHandle& handle, const shell::WindowEvent& event);
// The shell's view of the desktop changed (or setup has just made the App record): when a tray
// host is found missing, stderr says so once and a hidden settings window is shown minimised,
// so that the program stays within reach; the pages are told to redraw.
void on_desktop_changed(AppHandle& handle);

}  // namespace ov::app
