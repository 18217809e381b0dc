/*
 * Maps the pairing and connected-phone commands to handlers that read JSON arguments and act on
 * the server and app state. The block reason is checked both when the pairing window is opened and
 * when a code is allowed, since the state can change in between. A blocked request still answers
 * "null"; of these handlers, only the Bluetooth reconnect returns an error text.
 */
#include "main/commands_pairing.h"

#include "i18n/language_settings.h"
#include "main/background.h"
#include "main/pairing_rules.h"
#include "main/window_helpers.h"
#include "report/breadcrumbs.h"
#include "server/pairing_ops.h"
#include "server/session_registry.h"

namespace ov::app {
namespace {

using Json = nlohmann::json;
using shell::CommandAnswer;

const std::string kNull = "null";

CommandAnswer open_pairing(AppHandle& handle) {
  Server& server = *handle.app()->server;
  if (!pairing_block_reason(handle) && !is_pairing_open(server))
    open_pairing_window(server, false);
  return kNull;
}

CommandAnswer answer_sas(AppHandle& handle, std::uint64_t request, bool allow) {
  App& app = *handle.app();
  // A blocked dialog (hidden window, no listener, ...) never lets a phone in.
  const bool answer = allow && !pairing_block_reason(handle);
  answer_pending_sas(*app.server, request, answer);
  // The prompt goes only if it belongs to this request, so a late answer to an older one leaves a
  // newer prompt standing.
  app.sas.with([&](std::optional<SasPrompt>& prompt) {
    if (prompt && prompt->request == request)
      prompt.reset();
  });
  emit_changed(handle);
  return kNull;
}

CommandAnswer bt_reconnect(AppHandle& handle, const std::string& id) {
  App& app = *handle.app();
  // No device list, an unknown or ambiguous id and a device without an LE address all end as none,
  // and so in the same error.
  auto le = app.bt_devices.with([&](const std::optional<std::vector<BtDevice>>& devices)
                                    -> std::optional<std::string> {
    if (!devices)
      return std::nullopt;
    for (const auto& device : *devices) {
      if (device.id == id && !device.ambiguous)
        return device.le;
    }
    return std::nullopt;
  });
  if (!le)
    return fail(i18n::translate("error.bt.open_phone"));
  // Testing and claiming the flag share one access. One reconnect runs at a time, whichever phone
  // it is for; a second request answers "null" and changes nothing.
  const bool started = app.bt_reconnecting.with([&](std::optional<std::string>& reconnecting) {
    if (reconnecting)
      return false;
    reconnecting = id;
    return true;
  });
  if (!started)
    return kNull;
  push_breadcrumb("bt:reconnect");
  emit_changed(handle);
  start_refresh_state(handle);
  return kNull;
}

}  // namespace

std::map<std::string_view, SyncHandler> pairing_command_handlers() {
  // Handlers outlive this function, so they capture this helper by value. A missing key or a wrong
  // type throws from the JSON library.
  auto text = [](const Json& args, const char* key) { return args.at(key).get<std::string>(); };
  return {
      {"set_add_open",
       [](AppHandle& h, const Json& args) -> CommandAnswer {
         set_add_dialog_open(h, args.at("open").get<bool>());
         return kNull;
       }},
      {"open_pairing", [](AppHandle& h, const Json&) { return open_pairing(h); }},
      {"close_pairing",
       [](AppHandle& h, const Json&) -> CommandAnswer {
         close_pairing_window(*h.app()->server);
         emit_changed(h);
         return kNull;
       }},
      {"answer_sas",
       [](AppHandle& h, const Json& args) {
         return answer_sas(h, args.at("request").get<std::uint64_t>(), args.at("allow").get<bool>());
       }},
      {"disconnect_phone",
       [text](AppHandle& h, const Json& args) -> CommandAnswer {
         host_disconnect(*h.app()->server, text(args, "id"));
         return kNull;
       }},
      {"bt_reconnect",
       [text](AppHandle& h, const Json& args) { return bt_reconnect(h, text(args, "id")); }},
  };
}

}  // namespace ov::app
