// The tray icon as a StatusNotifierItem on D-Bus, its menu through com.canonical.dbusmenu.
//
// Today's Linux panels (KDE Plasma, GNOME with the AppIndicator extension, XFCE, Cinnamon,
// waybar, …) host StatusNotifierItems; the protocol gives both what the program needs: the
// left click with the position (Activate(x, y)) and a menu. Application indicators have no
// left click, and the XEmbed tray of GtkStatusIcon is gone from most panels and from Wayland.
//
// The item lives on the GLib main context of the thread that starts it (the shell's main
// thread); every call below and every callback happens on that thread. It registers with
// org.kde.StatusNotifierWatcher when one is on the bus, and again whenever a watcher appears;
// without a watcher nothing shows and nothing fails, and the program is told (`on_host_changed`)
// so that it can stay within reach some other way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace ov::tray {

struct SniTrayOptions {
  std::string bus_address;  // empty: the session bus (none is started when there is none)
  std::string id = "app.orvanel.desktop";
  std::string title = "Orvanel";
  // The primary (left) click, at the screen position the host gives.
  std::function<void(int x, int y)> on_activate;
  // A menu item was clicked.
  std::function<void(std::string_view item_id)> on_menu;
  // The watcher came (true) or went (false); first called once the bus has said whether one
  // is there.
  std::function<void(bool present)> on_host_changed;
};

class SniTray {
 public:
  static Result<std::unique_ptr<SniTray>> start(SniTrayOptions options);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  Status set_menu(const shell::Menu& menu);
  // The themed icon's name and folder (IconName, IconThemePath) and the PNGs, sent as ARGB32
  // pixels (IconPixmap); a PNG that does not decode changes nothing.
  Status set_icon(const shell::TrayIcon& icon);
  void set_tooltip(std::string text);
  // Asks the host to draw the icon again (NewIcon): a panel that draws a named icon in the
  // theme's colours reads it again after a change of theme.
  void redraw_icon();
  // The menu reads right to left (Arabic): its TextDirection says so, and each label carries
  // right-to-left marks.
  void set_right_to_left(bool right_to_left);
  // Status "Active" (shown) or "Passive" (hidden by the host).
  void set_visible(bool visible);

  // The connection's unique name, under which the item is registered.
  std::string bus_name() const;
  // Whether a watcher accepted the item.
  bool registered() const;
  // Whether a watcher is on the bus; none until the bus has answered.
  std::optional<bool> host_present() const;

  struct Impl;  // the bus side, opaque

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::tray
