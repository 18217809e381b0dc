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

// Runs the hooks and aborts. Safe to call from any thread; a second fault while the first is
// being handled (in another thread or inside a hook) aborts at once.
[[noreturn]] void fault(std::string_view message,
                        std::source_location where = std::source_location::current());

using FaultHook = std::function<void(const FaultInfo&)>;

// Adds a hook that runs before the process ends; hooks run newest first, each at most once.
// Meant for setup, before other threads start.
void add_fault_hook(FaultHook hook);

// Test support: forget every hook.
void clear_fault_hooks();

}  // namespace ov
