/*
 * Turns a page's named call into a handler's answer. on_command passes the call to invoke_handler,
 * which finds the table row, checks that this program serves it, decodes the arguments against the
 * row, and runs either a handler on the calling thread or an asynchronous body on the blocking
 * pool. The table is built on first use and then left unchanged, so pointers into it stay valid.
 * Bad arguments are answered with a reason, whereas a command that is not served leaves the reply
 * untouched for on_command's not-found answer.
 */
#include "main/dispatcher.h"

#include <algorithm>
#include <limits>

#include "i18n/language_settings.h"
#include "json/strict_json.h"
#include "json/value_description.h"
#include "main/commands.h"
#include "main/commands_presets.h"
#include "main/commands_pairing.h"
#include "main/commands_settings.h"
#include "main/view.h"
#include "main/window_helpers.h"
#include "shell/page_message.h"

namespace ov::app {
namespace {

using Json = nlohmann::json;
using shell::CommandAnswer;

const std::string kNull = "null";

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::text:
    case ArgType::optional_text:
      return "a string";
    case ArgType::boolean:
    case ArgType::optional_boolean:
      return "a boolean";
    case ArgType::number:
    case ArgType::optional_number:
      return "f64";
    case ArgType::unsigned_integer:
      return "u64";
    case ArgType::record:
      return "a map";
  }
  return "a value";
}

// Accepting null in decode_value and filling in absent keys in decode_args both hang on this list;
// an optional type left out of it would be treated as required.
bool is_optional(ArgType type) {
  return type == ArgType::optional_number || type == ArgType::optional_text ||
         type == ArgType::optional_boolean;
}

// The decoded value, or the reason it is refused.
Result<Json> decode_value(ArgType type, const Json& value) {
  auto mismatch = [&] {
    return fail("invalid type: " + json::describe_value(value) + ", expected " +
                std::string(expected_text(type)));
  };
  // Null is settled before the switch, so the cases below can treat an optional type like its
  // required twin; null for a required type fails their type test.
  if (is_optional(type) && value.is_null())
    return Json(nullptr);
  switch (type) {
    case ArgType::text:
    case ArgType::optional_text:
      if (!value.is_string())
        return mismatch();
      return value;
    case ArgType::boolean:
    case ArgType::optional_boolean:
      if (!value.is_boolean())
        return mismatch();
      return value;
    case ArgType::number:
    case ArgType::optional_number:
      if (!value.is_number())
        return mismatch();
      // Integers are accepted and widened: 200 is stored as 200.0, so handlers see one number
      // type.
      return Json(value.get<double>());
    case ArgType::unsigned_integer:
      // The unsigned test has to come first, because is_number_integer is true for unsigned values
      // too. 7 passes, -1 is an integer out of range ("invalid value"), and 1.5 is no integer
      // ("invalid type").
      if (value.is_number_unsigned())
        return value;
      if (value.is_number_integer())
        return fail("invalid value: " + json::describe_value(value) + ", expected u64");
      return mismatch();
    case ArgType::record:
      // Read by the record's own reader, which names the record it expected.
      return value;
  }
  return mismatch();
}

CommandAnswer null_after(void (*fn)(AppHandle&), AppHandle& handle) {
  fn(handle);
  return kNull;
}

// Rows are filled by position: name, arguments, reads_args, asynchronous, handler. A synchronous
// row ending in {} relies on the maps merged in below; an asynchronous one takes its body from the
// services instead.
std::vector<CommandSpec> make_table() {
  using T = ArgType;
  // at throws on a missing key, so a handler may ask only for keys its own row declares;
  // decode_args puts each of those in the object.
  auto text = [](const Json& args, const char* key) { return args.at(key).get<std::string>(); };
  std::vector<CommandSpec> table = {
      {"get_view", {}, false, false,
       [](AppHandle& h, const Json&) -> CommandAnswer { return get_view(h); }},
      {"get_strings", {}, false, false,
       [](AppHandle&, const Json&) -> CommandAnswer {
         // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw out of
         // the handler.
         return i18n::get_strings().dump(-1, ' ', false, Json::error_handler_t::replace);
       }},
      {"set_language", {{"choice", T::text}}, true, false,
       [text](AppHandle& h, const Json& args) -> CommandAnswer {
         i18n::LanguageChangeHooks hooks{[&h] { schedule_tray_refresh(h); },
                                         [&h] {
                                           apply_page_direction(h);
                                           emit_changed(h);
                                         }};
         auto changed = i18n::set_language(text(args, "choice"), hooks);
         if (!changed)
           return fail(changed.error().text);
         return changed->dump();
       }},
      {"open_main", {{"target", T::text}}, true, false,
       [text](AppHandle& h, const Json& args) { return open_main_command(h, text(args, "target")); }},
      {"hide_flyout", {}, false, false,
       [](AppHandle& h, const Json&) { return null_after(&hide_flyout_window, h); }},
      {"flyout_fit", {{"height", T::number}, {"width", T::optional_number}}, true, false,
       [](AppHandle& h, const Json& args) {
         const auto& width = args.at("width");
         return flyout_fit_command(h, args.at("height").get<double>(),
                                   width.is_null() ? std::nullopt
                                                   : std::optional<double>(width.get<double>()));
       }},
      {"quit_app", {}, false, false, [](AppHandle& h, const Json&) { return quit_app_command(h); }},
      {"set_add_open", {{"open", T::boolean}}, true, false, {}},
      {"open_pairing", {}, false, false, {}},
      {"close_pairing", {}, false, false, {}},
      {"answer_sas", {{"request", T::unsigned_integer}, {"allow", T::boolean}}, true, false, {}},
      {"forget", {{"id", T::text}}, true, false,
       [text](AppHandle& h, const Json& args) { return forget_command(h, text(args, "id")); }},
      {"disconnect_phone", {{"id", T::text}}, true, false, {}},
      {"bt_reconnect", {{"id", T::text}}, true, false, {}},
      {"bt_unpair", {{"id", T::text}}, true, true, {}},
      {"set_pc_name", {{"name", T::text}}, true, false, {}},
      {"set_place", {{"place", T::text}}, true, false,
       [text](AppHandle& h, const Json& args) { return set_place_command(h, text(args, "place")); }},
      {"set_autostart", {{"on", T::boolean}}, true, false, {}},
      {"set_notifications", {{"on", T::boolean}}, true, false, {}},
      {"set_telemetry", {{"on", T::boolean}}, true, false, {}},
      {"set_update_checks", {{"enabled", T::boolean}}, true, false, {}},
      {"dismiss_notice", {}, false, false, {}},
      {"set_input_monitor", {{"enabled", T::boolean}}, true, false,
       [](AppHandle& h, const Json& args) {
         return set_input_monitor_command(h, args.at("enabled").get<bool>());
       }},
      {"allow_input", {}, false, false, {}},
      {"allow_network", {}, false, false,
       [](AppHandle& h, const Json&) { return allow_network_command(h); }},
      {"open_input_settings", {}, false, false,
       [](AppHandle& h, const Json&) { return open_input_settings_command(h); }},
      {"open_network_settings", {}, false, false, {}},
      {"open_firewall_settings", {}, false, false, {}},
      {"open_bluetooth_settings", {}, false, false,
       [](AppHandle& h, const Json&) { return open_bluetooth_settings_command(h); }},
      {"open_link", {{"id", T::text}}, true, false, {}},
      {"connection_check", {}, false, false,
       [](AppHandle& h, const Json&) { return connection_check_command(h); }},
      {"send_report", {{"kind", T::text}, {"note", T::text}, {"replyEmail", T::optional_text}},
       true, true, {}},
      {"check_update", {}, false, true, {}},
      {"update_status", {}, false, true, {}},
      {"install_update", {{"version", T::text}}, true, true, {}},
      {"install_gamepad_driver", {}, false, true, {}},
      {"uninstall_gamepad_driver", {}, false, true, {}},
      {"watch_presets",
       {{"phoneId", T::optional_text},
        {"presetId", T::optional_text},
        {"dark", T::optional_boolean},
        {"previewOnly", T::optional_boolean}},
       true, false, {}},
      {"edit_preset", {{"phoneId", T::text}, {"operation", T::record}}, true, false, {}},
      {"preset_snapshot", {{"phoneId", T::text}}, true, false, {}},
      {"preset_interaction", {{"phoneId", T::text}}, true, false, {}},
      {"preset_editor_catalog", {{"phoneId", T::text}}, true, false, {}},
  };
  // The preset, settings and pairing commands live in their own files.
  for (auto handlers : {preset_command_handlers(), settings_command_handlers(), pairing_command_handlers()}) {
    for (auto& row : table) {
      // A handler written in the row wins over the maps, and an earlier map wins over a later one.
      // A map entry without a row is dropped silently, so a new command needs its row above.
      if (auto it = handlers.find(row.name); it != handlers.end() && !row.handler)
        row.handler = it->second;
    }
  }
  return table;
}

// Whether this program serves the command: a synchronous handler, the services a command
// needs, or an asynchronous body.
bool served(AppHandle& handle, const CommandSpec& command) {
  // For an asynchronous command the body in the services decides, not the row's handler.
  // connection_check has a handler but also needs the services' runner; without it the command is
  // answered like an unknown name.
  auto& services = handle.services();
  if (command.asynchronous)
    return services.async_commands.contains(command.name);
  if (command.name == "connection_check")
    return static_cast<bool>(services.run_connection_check);
  return static_cast<bool>(command.handler);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Initialised once, even with several threads calling. invoke_handler carries a pointer into
  // this vector into a pool task, so the vector must not be modified or rebuilt.
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // The bounds match the shortest and longest names in the table, forget with 6 characters and
  // uninstall_gamepad_driver with 24. A row with a name outside them would never be found.
  if (name.size() < 6 || name.size() > 24)
    return nullptr;
  for (const auto& command : command_table()) {
    if (command.name.size() == name.size() && command.name == name)
      return &command;
  }
  return nullptr;
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<Json> decode_args(const CommandSpec& command, std::string_view args_json) {
  Json decoded = Json::object();
  if (!command.reads_args)
    return decoded;
  // Inside a record argument a key given twice is refused; the generic parser would keep the
  // last one silently. Elsewhere the last one still counts.
  auto is_record = [&](std::string_view key) {
    return std::any_of(command.args.begin(), command.args.end(), [&](const ArgSpec& arg) {
      return arg.type == ArgType::record && arg.key == key;
    });
  };
  std::string repeated_in;
  json::StrictOptions options;
  // The shells bound the nesting of a call before it gets here.
  options.max_depth = std::numeric_limits<std::size_t>::max();
  // With an empty path the key is itself a top-level argument; deeper down the first path element
  // names it, so kind inside operation belongs to operation. An element without a name becomes the
  // empty string, which matches no argument. After a duplicate, repeated_in holds the record
  // argument at fault.
  options.key_is_read = [&](const json::JsonPath& path, std::string_view key) {
    const std::string argument = path.empty() ? std::string(key) : path[0].value_or("");
    if (!is_record(argument))
      return false;
    repeated_in = argument;
    return true;
  };
  auto strict = json::read_strict(args_json, options);
  std::optional<std::string> repeated_key;
  if (!strict && strict.error().fault == json::JsonFault::duplicate_key) {
    // Kept for the loop instead of being answered here, so that failures still come in table
    // order: an edit_preset call without phoneId and with kind twice in operation is refused for
    // the missing phoneId.
    repeated_key = strict.error().key;
  } else if (!strict) {
    // The shells refuse such arguments before they get here; named all the same.
    auto checked = shell::check_call_args(args_json);
    return fail(checked ? strict.error().message : checked.error().text);
  }
  // After a duplicate the strict reader has no value to give, so the lenient parser reads the text
  // again. Its result serves just the arguments ahead of the repeated one, where the loop returns.
  Json given = strict ? std::move(strict).value() : Json::parse(args_json, nullptr, false);
  auto invalid = [&](std::string_view key, const std::string& reason) {
    return fail(invalid_args_text(command.name, key, reason));
  };
  // Walking the declared arguments, not the given keys, fixes which failure is reported first and
  // drops undeclared keys: {"id":"a","other":1} for forget becomes {"id":"a"}.
  for (const auto& arg : command.args) {
    if (repeated_key && arg.key == repeated_in)
      return invalid(arg.key, "duplicate field `" + *repeated_key + "`");
    const std::string key(arg.key);
    // Input that is not an object, such as [1,2], counts as having no keys, so a required argument
    // is reported as missing.
    const bool present = given.is_object() && given.contains(key);
    if (!present) {
      if (is_optional(arg.type)) {
        decoded[key] = nullptr;
        continue;
      }
      return invalid(arg.key, "command " + std::string(command.name) +
                                  " missing required key " + key);
    }
    auto value = decode_value(arg.type, given.at(key));
    if (!value)
      return invalid(arg.key, value.error().text);
    decoded[key] = std::move(value).value();
  }
  return decoded;
}

bool invoke_handler(AppHandle& handle, shell::CommandCall call, shell::CommandReply& reply) {
  const CommandSpec* command = find_command(call.name);
  // The null test must precede served, which dereferences the command. Returning false happens
  // before reply is moved from, which lets on_command still use it.
  if (command == nullptr || handle.app() == nullptr || !served(handle, *command))
    return false;
  if (command->asynchronous) {
    // The bodies wait on the network or on child processes: they run on the pool for blocking
    // work, never on the link's runtime thread.
    auto body = handle.services().async_commands.find(command->name)->second;
    handle.spawn_blocking([&handle, command, body, call = std::move(call),
                           reply = std::move(reply)] {
      auto args = decode_args(*command, call.args_json);
      if (!args) {
        reply(fail(args.error().text));
        return;
      }
      reply(body(handle, *args));
    });
    return true;
  }
  auto args = decode_args(*command, call.args_json);
  if (!args) {
    reply(fail(args.error().text));
    return true;
  }
  reply(command->handler(handle, *args));
  return true;
}

void on_command(AppHandle& handle, shell::CommandCall call, shell::CommandReply reply) {
  // Copied first because call is moved from on the next line and the not-found text needs the
  // name.
  std::string name = call.name;
  if (!invoke_handler(handle, std::move(call), reply))
    reply(fail("Command " + name + " not found"));
}

}  // namespace ov::app
