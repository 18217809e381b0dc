// The page commands the dispatcher carries out itself. Each takes its decoded arguments and
// answers compact JSON or an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/app.h"
#include "shell/shell.h"

namespace ov::app {

using shell::CommandAnswer;

CommandAnswer forget_command(AppHandle& handle, std::string_view id);
CommandAnswer quit_app_command(AppHandle& handle);
CommandAnswer open_main_command(AppHandle& handle, std::string_view target);
CommandAnswer set_place_command(AppHandle& handle, std::string_view place);
CommandAnswer flyout_fit_command(AppHandle& handle, double height, std::optional<double> width);
CommandAnswer allow_network_command(AppHandle& handle);
CommandAnswer set_input_monitor_command(AppHandle& handle, bool enabled);
CommandAnswer open_input_settings_command(AppHandle& handle);
CommandAnswer open_bluetooth_settings_command(AppHandle& handle);
CommandAnswer connection_check_command(AppHandle& handle);

// The placement of the flyout next to the tray icon, in physical pixels.
struct FlyoutPlacement {
  double width = 0;  // logical
  double height = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // none: not moved
};
// Width (330 when absent) clamped to 280..360, height to 120..640; placed above the icon, or
// below it when that leaves the monitor's top, then kept 12 points inside the monitor. A
// monitor too small for the flyout and its margins puts it at the monitor's top-left margin.
[[nodiscard]] FlyoutPlacement place_flyout(double height, std::optional<double> width,
                                           double scale, std::optional<shell::Rect> tray_rect,
                                           std::optional<shell::Rect> monitor);

}  // namespace ov::app
