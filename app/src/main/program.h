// The program around the shell: the handlers it registers and its run.
#pragma once

#include <string>
#include <vector>

#include "main/app.h"
#include "shell/shell.h"

namespace ov::app {

// True when one of the arguments (the program path included) is exactly "--hidden".
[[nodiscard]] bool hidden_flag(const std::vector<std::string>& args);

// The handlers the program registers with the shell: the command dispatcher, setup at the
// ready event, exit requests turned into the quit sequence, a second launch, the tray menu.
[[nodiscard]] shell::ShellHandlers program_handlers(AppHandle& handle);

// Runs the shell's loop with the program's handlers; the loop's exit code.
int run_program(AppHandle& handle);

}  // namespace ov::app
