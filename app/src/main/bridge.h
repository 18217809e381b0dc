// The server-event bridge, as far as start-up and quit need it: session usage events and
// breadcrumbs, the confirmation prompt, and "changed" for everything the view shows.
// Notifications, refusal notices and the preset events are added with the rest of the bridge.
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

}  // namespace ov::app
