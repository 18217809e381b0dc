// Test builds only: the pages' command channel opened to a test over a Unix socket, so that an
// end-to-end test can drive the running program as its settings page would.
//
// One request per line, {"name": "...", "args": {...}}; one answer per line, {"ok": <the
// command's JSON answer>} or {"error": "<text>"}. Each command is handed to the program's
// dispatcher on the main thread as a call from the window "main". The release program does
// not contain this file.
#pragma once

#include <filesystem>

#include "main/app.h"

namespace ov::app {

// Listens at `path` on a thread of its own ("ov-test-cmds") for the life of the process.
[[nodiscard]] Status start_test_command_channel(AppHandle& handle, const std::filesystem::path& path);

}  // namespace ov::app
