// The server-event bridge: one task on the async runtime turns each server event, in the order
// the server published it, into page events, App state (the confirmation prompt, the refusal
// notice, the Add-dialog flag), usage events, breadcrumbs, notifications and tray refreshes.
//
// It takes the App locks one at a time and calls the pairing-window operations (which take
// the ServerState lock) while holding none of them.
#pragma once

#include <asio/awaitable.hpp>

#include "async/broadcast.h"
#include "main/app.h"
#include "server/server_event.h"

namespace ov::app {

void handle_server_event(AppHandle& handle, const ServerEvent& event);

// Until the server's broadcast closes; a lagged receiver refreshes the tray and the pages.
asio::awaitable<void> forward_server_events(AppHandle& handle,
                                            BroadcastReceiver<ServerEvent> events);

// The Notifier of setup: its clock is the program's, its delayed checks run on the handle's
// blocking threads, a click shows the main window.
[[nodiscard]] std::shared_ptr<Notifier> make_notifier(AppHandle& handle, const App& app);

}  // namespace ov::app
