// The command dispatcher: the one handler of the pages' named commands.
//
// A command is a row of the table: its name, its arguments (decoded in order before anything
// is done), whether it runs as a task, and its handler. Commands whose handler is not built
// into this program yet are in the table without one and are answered like unknown names.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/app.h"
#include "shell/shell.h"

namespace ov::app {

enum class ArgType { text, boolean, number, unsigned_integer, optional_number, optional_text,
                     optional_boolean, record };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Runs on the thread that delivers the call; `args` holds exactly the command's decoded keys
// (absent optional values as null).
using SyncHandler = std::function<shell::CommandAnswer(AppHandle& handle, const nlohmann::json& args)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool reads_args = true;  // false: the argument object is not read at all
  bool asynchronous = false;
  SyncHandler handler;     // synchronous commands; empty: not handled yet
};

// The 42 commands in table order.
[[nodiscard]] const std::vector<CommandSpec>& command_table();

// The command with exactly this name; names shorter than 6 or longer than 24 characters are
// never commands.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

// "invalid args `key` for command `name`: reason", the answer to an argument that cannot be read.
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view reason);

// Decodes the argument object by the table's rules; the first failure is the answer text
// ("invalid args `key` for command `name`: reason").
[[nodiscard]] Result<nlohmann::json> decode_args(const CommandSpec& command,
                                                 std::string_view args_json);

// Handles a page's call: true when it is a command this program serves (the reply then
// comes, at once or from a task); false otherwise and the reply has not been used.
bool invoke_handler(AppHandle& handle, shell::CommandCall call, shell::CommandReply& reply);

// The shell's on_command: invoke_handler, and "Command <name> not found" for a false result.
void on_command(AppHandle& handle, shell::CommandCall call, shell::CommandReply reply);

}  // namespace ov::app
