#include "main/window_helpers.h"

#include <string>
#include <vector>

#include "i18n/language_settings.h"
#include "i18n/languages.h"
#include "main/tray.h"

namespace ov::app {

using shell::kFlyoutWindow;
using shell::kMainWindow;

void show_main_window(AppHandle& handle) {
  auto& shell = handle.shell();
  if (!shell.window_exists(kMainWindow))
    return;
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void hide_flyout_window(AppHandle& handle) {
  auto& shell = handle.shell();
  if (shell.window_exists(kFlyoutWindow))
    (void)shell.hide_window(kFlyoutWindow);
}

bool main_window_visible(AppHandle& handle) {
  auto& shell = handle.shell();
  if (!shell.window_exists(kMainWindow))
    return false;
  auto visible = shell.window_visible(kMainWindow);
  if (!visible || !*visible)
    return false;
  auto minimized = shell.window_minimized(kMainWindow);
  return minimized && !*minimized;
}

void emit_changed(AppHandle& handle) {
  // Every "changed" makes each page read the whole view and draw it again, so the changes of
  // one turn of the main loop (a burst of page calls, the bridge catching up with the server)
  // are told once, when the turn is over. A change after the flag is cleared posts again.
  const auto& pending = handle.changed_pending();
  if (pending->exchange(true, std::memory_order_acq_rel))
    return;
  // The shell outlives every handle; the posted work holds nothing else of the handle's.
  shell::Shell& shell = handle.shell();
  shell.post([&shell, pending] {
    pending->store(false, std::memory_order_release);
    shell.emit("changed", "null");
  });
}

void emit_navigate(AppHandle& handle, std::string_view section) {
  handle.shell().emit("navigate", nlohmann::json(std::string(section)).dump());
}

Status apply_place(AppHandle& handle, std::string_view place) {
  auto& shell = handle.shell();
  const bool dock = place == "dock" || place == "both";
  if (auto set = shell.set_activation_policy(dock ? shell::ActivationPolicy::regular
                                                  : shell::ActivationPolicy::accessory);
      !set)
    return set;
  App* app = handle.app();
  if (app != nullptr && app->menubar_icon.get())
    return shell.set_tray_visible(place == "menubar" || place == "both");
  return {};
}

Status set_login_item(AppHandle& handle, bool enable) {
  return handle.shell().set_login_item(enable);
}

Status build_tray_icon(AppHandle& handle) {
  auto& shell = handle.shell();
  if (auto set = shell.set_tray_menu(build_tray_menu(handle, {})); !set)
    return set;
  App* app = handle.app();
  if (app == nullptr)
    return fail("no App record");
  if (auto set = shell.set_tray_icon(tray_icon(*app, false)); !set)
    return set;
  if (auto set = shell.set_tray_tooltip(i18n::translate("tray.tip.waiting")); !set)
    return set;
  return {};
}

void apply_page_direction(AppHandle& handle) {
  handle.shell().set_right_to_left(i18n::is_right_to_left(i18n::current_language()));
}

void schedule_tray_refresh(AppHandle& handle) {
  handle.shell().post([&handle] { refresh_tray(handle); });
}

}  // namespace ov::app
