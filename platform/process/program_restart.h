// Starting the program again in this process's place: the program's own helpers (the windows'
// web processes, a system tool still running) are ended and reaped first, since the new program
// would never wait for children of the old one, and none of this process's descriptors reaches
// it. Programs started for the person (process_runner.h) are never children, so they live on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ov {

// The processes whose parent is this process, as /proc lists them (ended ones not yet reaped
// among them).
[[nodiscard]] std::vector<pid_t> child_processes();

// Asks every child process to end (SIGTERM), kills those still there after `grace` (SIGKILL)
// and reaps them all. Called where nothing can start another child meanwhile (the windows'
// loop has ended), since one started later would outlive it.
void end_child_processes(std::chrono::milliseconds grace);

// Ends this process's children, runs `last` (what must be let go only once nothing of the old
// program runs any more, such as the single-instance socket), then executes `program` in this
// process's place with `argv` (argv[0] included), its descriptors above standard error closed.
// When the program cannot be executed a line goes to standard error and the process ends with
// code 70: nothing it holds (the update hold, the pending-update lock) may stay held in a live
// process.
[[noreturn]] void start_in_place(const std::filesystem::path& program, std::vector<std::string> argv,
                                 std::chrono::milliseconds children_grace,
                                 const std::function<void()>& last = {});

}  // namespace ov
