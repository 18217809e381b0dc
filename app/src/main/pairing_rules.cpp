#include "main/pairing_rules.h"

#include "input/permission_watch.h"
#include "main/window_helpers.h"
#include "server/pairing_ops.h"

namespace ov::app {

std::optional<std::string> pairing_block_reason(AppHandle& handle) {
  App& app = *handle.app();
  if (!(app.add_open.load() && main_window_visible(handle)))
    return "window_hidden";
  if (!app.server->listening.load())
    return "listener_unavailable";
  if (!input::is_input_allowed())
    return "accessibility";
  if (!app.network_asked.load())
    return "network_permission_step";
  auto& lister = handle.services().list_lan_addresses;
  if (!lister || lister().empty())
    return "no_address";
  return std::nullopt;
}

void set_add_dialog_open(AppHandle& handle, bool open) {
  App& app = *handle.app();
  const bool was_open = app.add_open.exchange(open);
  if (open) {
    app.notice.with([](std::optional<Notice>& notice) {
      if (notice && (notice->reason == "pairing_closed" || notice->reason == "not_paired"))
        notice.reset();
    });
    if (auto reason = pairing_block_reason(handle)) {
      if (!was_open)
        track_event(*app.telemetry, "desktop_refused",
                    {{"reason", *reason}, {"stage", "open_pairing"}});
    } else {
      open_pairing_window(*app.server, false);
    }
  } else {
    close_pairing_window(*app.server);
  }
  emit_changed(handle);
}

void start_accessibility_poll(AppHandle& handle) {
  handle.spawn_blocking([&handle] {
    for (int check = 0; check < 120; ++check) {
      if (input::is_input_allowed()) {
        emit_changed(handle);
        return;
      }
      if (!handle.pause(std::chrono::seconds(1)))
        return;
    }
  });
}

}  // namespace ov::app
