// The rule that ties the Add dialog to the pairing window, and why pairing cannot open now.
#pragma once

#include <optional>
#include <string>

#include "main/app.h"

namespace ov::app {

// The first that holds, in this order: "window_hidden", "listener_unavailable",
// "accessibility", "network_permission_step", "no_address" (the addresses are asked for only
// when the four earlier tests pass).
[[nodiscard]] std::optional<std::string> pairing_block_reason(AppHandle& handle);

// Opening the dialog clears a "pairing_closed" or "not_paired" notice and opens the pairing
// window unless a block reason applies (a reason on a dialog that was closed is reported as
// "desktop_refused"); closing it closes the pairing window. Emits "changed".
void set_add_dialog_open(AppHandle& handle, bool open);

// Checks the event-posting permission once a second, at most 120 times, and emits "changed"
// when it is granted.
void start_accessibility_poll(AppHandle& handle);

}  // namespace ov::app
