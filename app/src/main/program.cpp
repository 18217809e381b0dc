/*
 * Connects the shell's callbacks to the program's own functions and runs the shell's loop with
 * them. The ready event runs setup; exit, reopen and second-launch requests check handle.app()
 * first, so one that comes too early starts no quit and shows no window. The handlers all keep a
 * reference to the same AppHandle, which must outlive them.
 */
#include "main/program.h"

#include <algorithm>

#include "common/fault.h"
#include "main/dispatcher.h"
#include "main/quit.h"
#include "main/setup.h"
#include "main/tray.h"
#include "main/window_helpers.h"

namespace ov::app {

bool hidden_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

namespace {

// True holds back a requested exit so the loop keeps running while the quit sequence works; every
// other path returns false.
bool on_run_event(AppHandle& handle, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ready:
      if (auto done = setup(handle); !done) {
        const std::string message = "Failed to set up Orvanel: " + done.error().text;
        // A fatal handler set in the options gets the setup error instead of fault().
        if (handle.options().fatal)
          handle.options().fatal(message);
        else
          fault(message);
      }
      return false;
    case shell::RunEventKind::exit_requested:
      // The quit sequence's own exit carries its code and ends the loop; any other request
      // runs the sequence first. Before setup there is nothing to end in order.
      if (event.code || handle.app() == nullptr)
        return false;
      spawn_quit(handle);
      return true;
    case shell::RunEventKind::reopen:
      if (!event.has_visible_windows && handle.app() != nullptr)
        show_main_window(handle);
      return false;
  }
  return false;
}

}  // namespace

shell::ShellHandlers program_handlers(AppHandle& handle) {
  shell::ShellHandlers handlers;
  // Call and reply are moved on, so nothing here may use them afterwards.
  handlers.on_command = [&handle](shell::CommandCall call, shell::CommandReply reply) {
    on_command(handle, std::move(call), std::move(reply));
  };
  handlers.on_window_event = [&handle](const shell::WindowEvent& event) {
    on_window_event(handle, event);
  };
  handlers.on_tray_event = [&handle](const shell::TrayEvent& event) { on_tray_click(handle, event); };
  handlers.on_menu_event = [&handle](std::string_view item) { on_menu_event(handle, item); };
  handlers.on_run_event = [&handle](const shell::RunEvent& event) {
    return on_run_event(handle, event);
  };
  handlers.on_second_instance = [&handle](std::vector<std::string> args, std::string) {
    // A second launch with "--hidden" leaves the running program's windows as they are.
    if (!hidden_flag(args) && handle.app() != nullptr)
      show_main_window(handle);
  };
  handlers.on_desktop_changed = [&handle] { on_desktop_changed(handle); };
  return handlers;
}

int run_program(AppHandle& handle) {
  return handle.shell().run(program_handlers(handle));
}

}  // namespace ov::app
