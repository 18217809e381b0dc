/*
 * Carries out page commands against the app state, the server and the shell, and answers with JSON
 * text or an error. Commands with nothing to report answer "null", while the connection check
 * answers an object. Where a command can fail, it returns the error before the page is told of a
 * change. The flyout's geometry is worked out without touching a window, and its command gathers
 * the inputs and applies the result.
 */
#include "main/commands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/background.h"
#include "main/commands_settings.h"
#include "main/input_grant.h"
#include "main/pairing_rules.h"
#include "main/quit.h"
#include "main/settings_files.h"
#include "main/view.h"
#include "main/window_helpers.h"
#include "server/session_registry.h"
#include "telemetry/telemetry.h"
#include "telemetry/text.h"

namespace ov::app {
namespace {

const std::string kNull = "null";

constexpr std::uint8_t kProbe[] = {'O', 'V', 'H', 'I'};

// Clamps into lo..hi; an empty range (hi < lo) gives lo.
double clamp_or_low(double value, double lo, double hi) {
  // std::clamp has undefined behaviour when hi is below lo, so the empty range is answered first.
  if (hi < lo)
    return lo;
  return std::clamp(value, lo, hi);
}

// Rounds to the nearest pixel and saturates at the limits, because converting an out-of-range
// double to an integer is undefined. NaN is caught first, as it would pass both comparisons. For
// example, 2.5 gives 3 and 1e12 gives 2147483647.
std::int32_t to_pixel(double value) {
  if (std::isnan(value))
    return 0;
  double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

CommandAnswer forget_command(AppHandle& handle, std::string_view id) {
  App& app = *handle.app();
  if (auto forgotten = forget_phone(*app.server, id); !forgotten)
    return fail(forgotten.error().text);
  schedule_tray_refresh(handle);
  emit_changed(handle);
  return kNull;
}

CommandAnswer quit_app_command(AppHandle& handle) {
  spawn_quit(handle);
  return kNull;
}

CommandAnswer open_main_command(AppHandle& handle, std::string_view target) {
  hide_flyout_window(handle);
  show_main_window(handle);
  // A target outside both branches still shows the main window, but leaves its page and the dialog
  // as they are.
  if (target == "add") {
    emit_navigate(handle, "phones");
    set_add_dialog_open(handle, true);
  } else if (target == "help" || target == "about" || target == "phones" ||
             target == "network" || target == "general" || target == "permissions") {
    set_add_dialog_open(handle, false);
    emit_navigate(handle, target);
  }
  return kNull;
}

CommandAnswer set_place_command(AppHandle& handle, std::string_view place) {
  App& app = *handle.app();
  // Only the four words exactly as written: " dock" or "Dock" are refused, not corrected.
  const std::string normalized = normalize_place(trim_unicode_space(place));
  if (normalized != place)
    return fail("Unknown icon location.");
  // The place is applied first and written second, and a failure of either applies this old one
  // again. app.place changes only after both succeed, so until then it still names the former
  // place.
  const std::string old_place = app.place.get();
  if (auto applied = apply_place(handle, normalized); !applied) {
    (void)apply_place(handle, old_place);
    return fail(applied.error().text);
  }
  if (auto written = write_whole_file(app.place_file, normalized); !written) {
    (void)apply_place(handle, old_place);
    return fail(written.error().text);
  }
  app.place.set(normalized);
  show_main_window(handle);
  emit_changed(handle);
  return kNull;
}

// With scale 2, no width and height 300, w is 660, h is 600 and m is 24. An icon at x 1000, y 0,
// sized 40 by 48, gives left 690 and top -624. On a 1920 by 1080 monitor at 0,0 that is off the
// top, so top becomes 72; both values then lie within their ranges, 24..1236 and 24..456.
FlyoutPlacement place_flyout(double height, std::optional<double> width, double scale,
                             std::optional<shell::Rect> tray_rect,
                             std::optional<shell::Rect> monitor) {
  FlyoutPlacement placement;
  placement.width = std::clamp(width.value_or(330.0), 280.0, 360.0);
  placement.height = std::clamp(height, 120.0, 640.0);
  // Without an icon there is nothing to anchor to, so only the clamped size is returned.
  if (!tray_rect)
    return placement;
  // The returned size stays logical, but the rectangles are physical, so size and margin are
  // scaled for this arithmetic.
  const double w = placement.width * scale;
  const double h = placement.height * scale;
  const double m = 12 * scale;
  const auto& icon = *tray_rect;
  double left = icon.x + icon.width / 2 - w / 2;
  double top = icon.y - h - m;
  if (monitor) {
    if (top < monitor->y)
      top = icon.y + icon.height + m;
    left = clamp_or_low(left, monitor->x + m, monitor->x + monitor->width - w - m);
    top = clamp_or_low(top, monitor->y + m, monitor->y + monitor->height - h - m);
  }
  placement.position = std::pair{to_pixel(left), to_pixel(top)};
  return placement;
}

CommandAnswer flyout_fit_command(AppHandle& handle, double height, std::optional<double> width) {
  auto& shell = handle.shell();
  const auto label = shell::kFlyoutWindow;
  if (!shell.window_exists(label))
    return kNull;
  auto scale = shell.scale_factor(label);
  auto tray_rect = handle.app()->tray_rect.get();
  std::optional<shell::Rect> monitor;
  // The monitor only matters for a position, so it is looked up only when the icon's rectangle is
  // known.
  if (tray_rect) {
    monitor = shell.current_monitor(label);
    if (!monitor)
      monitor = shell.primary_monitor();
  }
  auto placement = place_flyout(height, width, scale ? *scale : 1.0, tray_rect, monitor);
  (void)shell.set_window_size(label, placement.width, placement.height);
  if (placement.position)
    (void)shell.set_window_position(label, placement.position->first, placement.position->second);
  return kNull;
}

CommandAnswer allow_network_command(AppHandle& handle) {
  App& app = *handle.app();
  auto& services = handle.services();
  // The first successful call records the asking and sends probes; later calls open the settings
  // pane instead. The file is written before the flag is set, so after a failed write the next
  // call tries again.
  if (app.network_asked.load())
    return open_settings_pane_command(handle, "local_network");
  if (auto written = write_whole_file(app.network_asked_file, "1"); !written)
    return fail(written.error().text);
  app.network_asked = true;
  app.server->discovery_enabled = true;
  const std::uint16_t port = app.server->config().udp_port;
  // Probing is best effort. Loopback addresses and interfaces without a broadcast address are
  // skipped, a socket that fails moves on to the next target, and the result of sending is
  // ignored.
  if (services.list_interface_broadcasts && services.bind_probe_socket) {
    for (const auto& target : services.list_interface_broadcasts()) {
      if (target.address.rfind("127.", 0) == 0 || target.broadcast.empty())
        continue;
      auto socket = services.bind_probe_socket();
      if (!socket || !(*socket)->enable_broadcast())
        continue;
      (void)(*socket)->send_to(target.broadcast, port, kProbe);
    }
  }
  emit_changed(handle);
  return kNull;
}

CommandAnswer set_input_monitor_command(AppHandle& handle, bool enabled) {
  // A request to enable monitoring while the main window is not visible stores false.
  handle.app()->input_monitor = enabled && main_window_visible(handle);
  return kNull;
}

CommandAnswer open_input_settings_command(AppHandle& handle) {
  // The portal's permission lives in no settings pane: the desktop's own dialog asks.
  if (input_route_now(handle) == InputRoute::portal) {
    auto& request = handle.services().request_input_access;
    (void)(request ? request() : request_system_input_access());
    emit_changed(handle);
    start_accessibility_poll(handle);
    return kNull;
  }
  // The answer is kept until polling has started, so polling begins even when the pane could not
  // be opened.
  auto answer = open_settings_pane_command(handle, "input");
  start_accessibility_poll(handle);
  return answer;
}

CommandAnswer open_bluetooth_settings_command(AppHandle& handle) {
  return open_settings_pane_command(handle, "bluetooth");
}

CommandAnswer connection_check_command(AppHandle& handle) {
  using Json = nlohmann::ordered_json;
  auto& services = handle.services();
  const auto [check, keys] = services.run_connection_check(handle);
  nlohmann::json failed = nlohmann::json::array();
  for (const auto& key : keys)
    failed.push_back(key);
  // The event carries only the failed keys; the address, the network and the last phone go into
  // the answer alone.
  track_event(*handle.app()->telemetry, "desktop_check", {{"failed", failed}});
  // An ordered object keeps the keys in the order written here. Missing values are written as
  // null, so the keys stay present.
  Json out;
  out["listening"] = check.listening;
  out["address"] = check.address ? Json(*check.address) : Json(nullptr);
  out["network"] = check.network ? network_json(*check.network) : Json(nullptr);
  out["firewall"] = check.firewall;
  if (check.permissions) {
    Json permissions;
    permissions["input"] = check.permissions->input;
    permissions["network"] = check.permissions->network;
    out["permissions"] = std::move(permissions);
  } else {
    out["permissions"] = nullptr;
  }
  out["vpn"] = check.vpn ? Json(*check.vpn) : Json(nullptr);
  out["airdrop_everyone"] = check.airdrop_everyone;
  // The last phone is an array, so a reader depends on the order name, last seen, connected.
  out["last"] = check.last ? Json::array({check.last->name, check.last->last_seen,
                                          check.last->connected})
                           : Json(nullptr);
  // Invalid UTF-8, for instance in a name, is replaced in the output, where the default handler
  // would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ov::app
