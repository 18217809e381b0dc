// The commands of the Add dialog and of a connected phone: the dialog's open state, the pairing
// window, the confirmation answer, the user's disconnect and the Bluetooth reconnect.
#pragma once

#include <map>
#include <string_view>

#include "main/dispatcher.h"

namespace ov::app {

// Handlers by command name, for the dispatcher's table.
[[nodiscard]] std::map<std::string_view, SyncHandler> pairing_command_handlers();

}  // namespace ov::app
