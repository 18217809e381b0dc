/*
 * Answers the preset commands by turning JSON arguments into calls on the server and its results
 * into JSON text. The reads and edits go to the server only while the main window is visible. A
 * watch goes through apply_preset_watch, which sends either the requested watch or an empty one,
 * so a hidden window also ends what was followed before.
 */
#include "main/commands_presets.h"

#include "main/window_helpers.h"
#include "preset_mirror/operation.h"
#include "server/preset_services.h"
#include "server/preset_window.h"

namespace ov::app {
namespace {

using Json = nlohmann::json;
using shell::CommandAnswer;

const std::string kNull = "null";

// A JSON null becomes an empty optional, but the key itself must be present: at() throws when it
// is missing.
template <class T>
std::optional<T> optional_arg(const Json& args, const char* key) {
  const Json& value = args.at(key);
  return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

// One of the three read commands: null while the settings window is out of sight, without
// asking the server.
CommandAnswer read_record(AppHandle& handle, const Json& args,
                          std::optional<std::string> (*read)(Server&, std::string_view)) {
  if (!main_window_visible(handle))
    return kNull;
  auto record = read(*handle.app()->server, args.at("phoneId").get<std::string>());
  return record ? std::move(*record) : kNull;
}

CommandAnswer watch_presets(AppHandle& handle, const Json& args) {
  apply_preset_watch(handle, optional_arg<std::string>(args, "phoneId"),
                     optional_arg<std::string>(args, "presetId"),
                     optional_arg<bool>(args, "dark"),
                     optional_arg<bool>(args, "previewOnly").value_or(false));
  return kNull;
}

// The operation is decoded before visibility is checked, so a malformed one gets an error even
// with the window hidden. Otherwise the answer is the text true or false, where false means hidden
// or not relayed.
CommandAnswer edit_preset(AppHandle& handle, const Json& args) {
  auto operation = preset_mirror::read_operation(args.at("operation"));
  if (!operation)
    return fail(invalid_args_text("edit_preset", "operation", operation.error().text));
  if (!main_window_visible(handle))
    return std::string("false");
  const bool relayed = relay_preset_operation(*handle.app()->server,
                                              args.at("phoneId").get<std::string>(), *operation);
  return std::string(relayed ? "true" : "false");
}

}  // namespace

// The limit counts bytes, not characters: an id of 256 bytes is watched, while one of 257 clears
// the watch. A missing preset id passes the check.
void apply_preset_watch(AppHandle& handle, const std::optional<std::string>& phone_id,
                        const std::optional<std::string>& preset_id, std::optional<bool> dark,
                        bool preview_only) {
  Server& server = *handle.app()->server;
  if (main_window_visible(handle) &&
      (!preset_id || preset_id->size() <= kMaxWatchedPresetIdBytes)) {
    set_preset_watch(server, preset_mirror::WatchRequest{phone_id, preset_id, dark, preview_only});
  } else {
    set_preset_watch(server, preset_mirror::WatchRequest{});
  }
}

std::map<std::string_view, SyncHandler> preset_command_handlers() {
  return {
      {"watch_presets", watch_presets},
      {"edit_preset", edit_preset},
      {"preset_snapshot",
       [](AppHandle& h, const Json& args) { return read_record(h, args, preset_snapshot_json); }},
      {"preset_interaction",
       [](AppHandle& h, const Json& args) {
         return read_record(h, args, preset_interaction_json);
       }},
      {"preset_editor_catalog",
       [](AppHandle& h, const Json& args) {
         return read_record(h, args, preset_editor_catalog_json);
       }},
  };
}

}  // namespace ov::app
