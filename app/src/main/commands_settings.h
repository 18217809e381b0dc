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

// The address `open_link` opens for an id: the product site's pages under `website_url` (its
// address, as "https://example.org"), the ideas board at `ideas_url`; empty where the address
// it needs is empty, none for an id outside the table.
[[nodiscard]] std::optional<std::string> link_address(std::string_view id,
                                                      std::string_view website_url,
                                                      std::string_view ideas_url);

// Opens a settings pane in the desktop's own settings (Services::open_settings_pane). Where
// none opened, the answer is the error that tells the person, in the language in effect, what
// to do themselves (the text of `advice_key`, else the pane's own); the reason nothing opened
// stays here.
[[nodiscard]] shell::CommandAnswer open_settings_pane_command(AppHandle& handle,
                                                              std::string_view pane,
                                                              std::string_view advice_key = {});

// Handlers by command name, for the dispatcher's table.
[[nodiscard]] std::map<std::string_view, SyncHandler> settings_command_handlers();

}  // namespace ov::app
