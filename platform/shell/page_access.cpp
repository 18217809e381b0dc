/*
 * Sorts the name in a page's call into command, shell operation or refused, words the refusal, and
 * tells the program's own page addresses from foreign ones. The two name tables are the whole
 * allow list: classify_page_call searches them and the span accessors expose the same arrays, so a
 * name added there is admitted at once. The functions keep no state and need no order of calls.
 */
#include "shell/page_access.h"

#include <algorithm>
#include <array>

namespace ov::shell {
namespace {

// The size must match the list: a spare slot would hold an empty view, and a call with an empty
// name would then pass as a command.
constexpr std::array<std::string_view, 42> kCommands = {
    "forget",           "get_view",           "quit_app",          "open_main",
    "bt_unpair",        "open_link",          "set_place",         "flyout_fit",
    "answer_sas",       "send_report",        "hide_flyout",       "get_strings",
    "edit_preset",      "set_pc_name",        "allow_input",       "check_update",
    "set_add_open",     "set_language",       "open_pairing",      "bt_reconnect",
    "update_status",    "set_telemetry",      "watch_presets",     "close_pairing",
    "set_autostart",    "allow_network",      "install_update",    "dismiss_notice",
    "preset_snapshot",  "connection_check",   "disconnect_phone",  "set_input_monitor",
    "set_update_checks", "set_notifications", "preset_interaction", "open_input_settings",
    "preset_editor_catalog", "open_network_settings", "install_gamepad_driver",
    "open_firewall_settings", "open_bluetooth_settings", "uninstall_gamepad_driver",
};

constexpr std::array<std::string_view, 6> kOperations = {kOpEmit,     kOpEmitTo,     kOpListen,
                                                         kOpUnlisten, kOpHideWindow, kOpStartDragging};

}  // namespace

std::span<const std::string_view> page_commands() { return kCommands; }
std::span<const std::string_view> page_shell_operations() { return kOperations; }

PageCallKind classify_page_call(std::string_view name) {
  if (std::ranges::find(kCommands, name) != kCommands.end()) return PageCallKind::command;
  if (std::ranges::find(kOperations, name) != kOperations.end()) return PageCallKind::shell_operation;
  return PageCallKind::refused;
}

std::string refusal_text(std::string_view name) {
  if (name.starts_with("shell:")) return std::string(name) + " not allowed";
  return "Command " + std::string(name) + " not found";
}

bool is_page_uri(std::string_view uri) {
  std::string prefix = std::string(kPageOrigin);
  if (!uri.starts_with(prefix)) return false;
  std::string_view rest = uri.substr(prefix.size());
  // The prefix alone does not end the host: a longer host leaves a rest such as ".evil.com/" and a
  // port leaves ":80/", and both are turned away here.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace ov::shell
