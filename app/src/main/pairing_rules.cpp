/*
 * Ties the pairing window to the Add dialog's open flag, re-testing listener, permissions and
 * addresses on each open request.
 */
#include "main/pairing_rules.h"

#include "main/background.h"
#include "main/window_helpers.h"
#include "server/pairing_ops.h"

namespace ov::app {

std::optional<std::string> pairing_block_reason(AppHandle& handle) {
  App& app = *handle.app();
  if (!(app.add_open.load() && window_shown(handle, shell::kMainWindow)))
    return "window_hidden";
  if (!app.server->listening.load())
    return "listener_unavailable";
  if (!input_allowed_now(handle))
    return "accessibility";
  if (!app.network_asked.load())
    return "network_permission_step";
  auto& lister = handle.services().list_lan_addresses;
  // An unset lister counts as having no addresses and is tested first, so it is not called.
  if (!lister || lister().empty())
    return "no_address";
  return std::nullopt;
}

void set_add_dialog_open(AppHandle& handle, bool open) {
  App& app = *handle.app();
  // Stored before pairing_block_reason reads add_open, which would otherwise give "window_hidden"
  // on a first open. The old value keeps a repeated open, true to true, from reporting the refusal
  // again.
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
  // The task holds handle by reference, so handle must outlive the poll.
  handle.spawn_blocking([&handle] {
    accessibility_poll(handle, [&handle](std::chrono::milliseconds d) { return handle.pause(d); });
  });
}

}  // namespace ov::app
