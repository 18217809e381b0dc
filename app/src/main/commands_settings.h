// The settings and system commands: markers in the data folder, start at login, the system's
// settings panes, the product's web links, the name phones see and the event-posting request.
// Each runs on the thread that delivers it; a failed command changes nothing else and emits
// nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "main/dispatcher.h"

namespace ov::app {

// The address `open_link` opens for an id; none for an id outside the table.
[[nodiscard]] std::optional<std::string> link_address(std::string_view id,
                                                      std::string_view website_host,
                                                      std::string_view ideas_url);

// Handlers by command name, for the dispatcher's table.
[[nodiscard]] std::map<std::string_view, SyncHandler> settings_command_handlers();

}  // namespace ov::app
