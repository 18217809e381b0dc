// Internal faults: broken invariants, never bad input (bad input gets a code).
//
// `fault` ends the process. Before it does, it runs the installed fault hooks, newest first;
// the crash reporter installs one at setup so that a fault in any thread sends a report.
// No thread survives a fault, so no lock is ever left behind by a faulted holder.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace ov {

struct FaultInfo {
  std::string message;  // "frame payload over 64 KB"
  std::string file;     // where the fault was raised
  unsigned line = 0;
};

// Runs the hooks and aborts. Safe to call from any thread; faults on several threads at once
// each run the hooks on their own thread, and the process ends once every one of them is done.
// A fault inside a hook skips the rest of that thread's hooks.
[[noreturn]] void fault(std::string_view message,
                        std::source_location where = std::source_location::current());

// The hooks' part of a fault, for other ways a thread can end the process (an exception that
// escapes a thread): runs the hooks on this thread, then waits until the hooks that other
// faulting threads run are done. The caller ends the process afterwards.
void run_fault_hooks(const FaultInfo& info);

using FaultHook = std::function<void(const FaultInfo&)>;

// Adds a hook that runs before the process ends; hooks run newest first, once for each
// faulting thread. Meant for setup, before other threads start.
void add_fault_hook(FaultHook hook);

// Test support: forget every hook.
void clear_fault_hooks();

}  // namespace ov
