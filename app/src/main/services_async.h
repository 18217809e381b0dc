// The asynchronous page commands that the desktop services answer (problem reports, updates,
// the gamepad driver) and the update state they share with the daily update loop, in the
// program's service table. The bodies block; the dispatcher runs them on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/services.h"
#include "net/connection_check.h"
#include "report/problem_report.h"
#include "updates/installer.h"
#include "updates/restarter.h"
#include "updates/update_services.h"

namespace ov::app {

struct AsyncServiceOptions {
  // Settings, fetch and translate of the update commands; "update-changed" goes to the pages
  // through the shell whatever `emit_update_changed` holds.
  updates::UpdateServices updates;
  // Made at start-up, before an install could swap the folder the program runs from.
  std::shared_ptr<updates::Installer> installer;
  // Empty: the shell's restart, which starts the program installed where it was started from.
  std::shared_ptr<updates::Restarter> restarter;
  ProblemReportOptions report;
  // The connection check a problem report carries.
  std::function<ov::ConnectionCheck(AppHandle& handle)> check;
  // The driver step; empty: this system's.
  std::function<Status()> gamepad_change;
};

// The build's: its updater settings over HTTPS, the installer of the program at `executable`
// (restarted by the shell), the report service of the build, this machine's check.
[[nodiscard]] AsyncServiceOptions program_async_options(const std::filesystem::path& executable,
                                                        std::shared_ptr<ProcessRunner> runner);

// send_report, check_update, update_status, install_update, install_gamepad_driver and
// uninstall_gamepad_driver, and the daily update loop (setup starts it only when the build
// carries an updater key).
void add_async_commands(Services& services, AsyncServiceOptions options);

// The local-network probe's targets: this machine's interfaces with a broadcast address.
void add_network_probe(Services& services);

}  // namespace ov::app
