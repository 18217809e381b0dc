// The preset editor's commands: the settings window follows a phone's presets and hands its
// edits to the phone. The handlers decode, check that the settings window is in sight, and
// leave everything else to the server's preset mirror.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/dispatcher.h"

namespace ov::app {

// Presets with longer ids are never watched.
inline constexpr std::size_t kMaxWatchedPresetIdBytes = 256;

// Passes the window's watch to the server while the settings window is in sight and the
// preset id is not too long; otherwise clears every watch.
void apply_preset_watch(AppHandle& handle, const std::optional<std::string>& phone_id,
                        const std::optional<std::string>& preset_id, std::optional<bool> dark,
                        bool preview_only);

// Handlers by command name, for the dispatcher's table.
[[nodiscard]] std::map<std::string_view, SyncHandler> preset_command_handlers();

}  // namespace ov::app
