/*
 * Fills the service table with the page commands for problem reports, updates and the gamepad
 * driver, and with the hooks for the daily update loop and the repair of a cut-short install. The
 * functions stored by add_async_commands share one UpdateWiring, so the commands and the loop work
 * on the same update state, which is made on first use from HOME. A command turns its JSON
 * arguments into a typed call, then answers JSON text or the error's text. Separately,
 * add_network_probe supplies the broadcast addresses of the interfaces that are up.
 */
#include "main/services_async.h"

#include <mutex>
#include <utility>

#include "gamepad/gamepad_driver.h"
#include "i18n/language_settings.h"
#include "main/app.h"
#include "main/services_desktop.h"
#include "main/settings_files.h"
#include "main/window_helpers.h"
#include "net/network_source.h"
#include "telemetry/telemetry.h"
#include "updates/update_commands.h"
#include "updates/update_loop.h"
#include "updates/update_state.h"

namespace ov::app {
namespace {

using Json = nlohmann::json;

const std::string kNull = "null";

// The answer of commands that have no value to give: the JSON text null on success, so that the
// page can still parse it, or the failure's text alone.
Result<std::string> null_or_error(const Status& done) {
  if (!done)
    return fail(done.error().text);
  return kNull;
}

// The update state of the process, made the first time a command or the loop needs it (the
// loop starts before the App record exists, so the data folder comes from HOME), and the
// loop thread that checks daily.
class UpdateWiring {
 public:
  explicit UpdateWiring(AsyncServiceOptions options) : options_(std::move(options)) {}

  // Null when HOME gave no data folder. The once-flag is spent even then, so HOME is not asked
  // again and later calls keep answering null; callers must check. Commands on the blocking pool
  // and the loop's start may arrive together, and call_once makes the late ones wait for the
  // finished object.
  updates::Updates* state(AppHandle& handle) {
    std::call_once(made_, [&] {
      if (auto data = data_folder_for_home(handle.services().env("HOME")))
        updates_ = std::make_unique<updates::Updates>(*data);
    });
    return updates_.get();
  }

  // The update services, with "update-changed" sent to every page through the shell.
  updates::UpdateServices services(AppHandle& handle) const {
    // Works on a copy, so the stored options stay as they were given. The callback keeps a
    // reference to the handle, so whoever holds the result, the loop thread included, must end
    // before the handle does.
    updates::UpdateServices out = options_.updates;
    out.emit_update_changed = [&handle] { handle.shell().emit("update-changed", "null"); };
    return out;
  }

  void start_loop(AppHandle& handle) {
    auto* updates = state(handle);
    // The lock covers the test of loop_ and its assignment, so two calls cannot start two threads.
    // A second call does nothing, as does a call without a data folder or an updater key.
    std::lock_guard lock(loop_mutex_);
    if (updates == nullptr || loop_ || !options_.updates.settings.carries_key())
      return;
    loop_ = std::make_unique<updates::UpdateLoopThread>(*updates, services(handle));
  }

  const AsyncServiceOptions& options() const { return options_; }

 private:
  AsyncServiceOptions options_;
  std::once_flag made_;
  std::unique_ptr<updates::Updates> updates_;
  std::mutex loop_mutex_;
  std::unique_ptr<updates::UpdateLoopThread> loop_;  // last: it uses the state above
};

Result<std::string> no_data_folder() {
  return fail("no home folder");
}

// Built anew for each command, but gamepad_busy is the App's own flag, so an install and an
// uninstall see each other and only one runs at a time.
GamepadDriverEnv gamepad_env(AppHandle& handle, const std::function<Status()>& change) {
  App& app = *handle.app();
  GamepadDriverEnv env{app.gamepad_busy, [&handle] { emit_changed(handle); },
                       [&app](std::string_view event, Json properties) {
                         // Without telemetry the event is dropped and the driver change goes on.
                         if (app.telemetry)
                           track_event(*app.telemetry, event, std::move(properties));
                       },
                       [](std::string_view key) { return i18n::translate(key); }};
  // An empty function must not replace the step that the environment already has; only an injected
  // one does.
  if (change)
    env.change = change;
  return env;
}

}  // namespace

AsyncServiceOptions program_async_options(const std::filesystem::path& executable,
                                          std::shared_ptr<ProcessRunner> runner) {
  AsyncServiceOptions options;
  options.updates = updates::program_update_services({});
  // The installer gets the program's folder and file name apart: /opt/app/program gives /opt/app
  // and program. The restarter stays empty here, so install_update falls back to the shell's
  // restart.
  options.installer = std::make_shared<updates::TarGzInstaller>(executable.parent_path(),
                                                                executable.filename());
  options.check = system_connection_check(std::move(runner));
  return options;
}

void add_async_commands(Services& services, AsyncServiceOptions options) {
  // Each function below holds a copy of this pointer, so the wiring, and with it the loop thread,
  // lives until the last of those functions is destroyed.
  auto wiring = std::make_shared<UpdateWiring>(std::move(options));
  services.run_update_loop = [wiring](AppHandle& handle) { wiring->start_loop(handle); };
  services.repair_interrupted_install = [wiring]() -> std::optional<std::filesystem::path> {
    // Without an installer there is nothing to repair and no program file to name.
    if (const auto& installer = wiring->options().installer)
      return installer->repair_interrupted_install();
    return std::nullopt;
  };

  services.async_commands["send_report"] = [wiring](AppHandle& handle,
                                                    const Json& args) -> Result<std::string> {
    App& app = *handle.app();
    SendReportArgs report{args.at("kind").get<std::string>(), args.at("note").get<std::string>(),
                          std::nullopt};
    // The key is present even when the page gave no address: an absent optional value arrives as
    // null, and at() would throw for a missing key.
    if (const auto& reply = args.at("replyEmail"); !reply.is_null())
      report.reply_email = reply.get<std::string>();
    const auto& check = wiring->options().check;
    // The page shows the failure as it comes, so it comes in the person's language.
    ProblemReportOptions report_options = wiring->options().report;
    // Set on the copy only, and only when no translator was injected.
    if (!report_options.translate)
      report_options.translate = [](std::string_view key) { return i18n::translate(key); };
    // The check is passed as a callable rather than as a result, since it may run child processes.
    auto code = send_report(report, *app.telemetry, [&] { return check(handle); }, report_options);
    if (!code)
      return fail(code.error().text);
    // dump() adds the quotes that make the code a JSON string: eight hex digits become ten
    // characters.
    return Json(*code).dump();
  };

  services.async_commands["check_update"] = [wiring](AppHandle& handle,
                                                     const Json&) -> Result<std::string> {
    auto* updates = wiring->state(handle);
    if (updates == nullptr)
      return no_data_folder();
    return null_or_error(updates::check_update(*updates, wiring->services(handle)));
  };
  services.async_commands["update_status"] = [wiring](AppHandle& handle,
                                                      const Json&) -> Result<std::string> {
    auto* updates = wiring->state(handle);
    if (updates == nullptr)
      return no_data_folder();
    return updates::update_status(*updates, wiring->options().updates.settings).dump();
  };
  services.async_commands["install_update"] = [wiring](AppHandle& handle,
                                                       const Json& args) -> Result<std::string> {
    auto* updates = wiring->state(handle);
    if (updates == nullptr)
      return no_data_folder();
    const auto& wired = wiring->options();
    // The shell's restart: it ends the windows' loop first, so that no web process starts
    // while the program's helpers end, and starts the installed program.
    updates::RequestedRestarter shell_restart(
        [&handle] { handle.shell().request_exit(shell::kRestartCode); });
    // An injected restarter wins, which lets a test install without ending the process. The
    // fallback is a local object, which is enough because install_update gets it by reference and
    // the answer is formed before it goes.
    updates::Restarter& restarter = wired.restarter ? *wired.restarter : shell_restart;
    updates::InstallTarget target{handle.app()->server, *wired.installer, restarter};
    // The page names the version it showed to the person, so that an install is refused when
    // another one has become the pending update.
    return null_or_error(updates::install_update(*updates, wiring->services(handle), target,
                                                 args.at("version").get<std::string>()));
  };

  services.async_commands["install_gamepad_driver"] = [wiring](AppHandle& handle,
                                                               const Json&) {
    auto env = gamepad_env(handle, wiring->options().gamepad_change);
    return null_or_error(install_gamepad_driver(env));
  };
  services.async_commands["uninstall_gamepad_driver"] = [wiring](AppHandle& handle,
                                                                 const Json&) {
    auto env = gamepad_env(handle, wiring->options().gamepad_change);
    return null_or_error(uninstall_gamepad_driver(env));
  };
}

void add_network_probe(Services& services) {
  auto source = std::make_shared<SystemNetworkSource>();
  services.list_interface_broadcasts = [source] {
    std::vector<InterfaceBroadcast> out;
    // A failed reading counts as no interfaces, so the probe then has no targets. The broadcast
    // address is optional and is tested before it is read; loopback entries are not filtered here.
    for (const auto& entry : source->ipv4_addresses().value_or(std::vector<InterfaceAddress>{}))
      if (entry.up && entry.broadcast)
        out.push_back({entry.name, ipv4_text(entry.address), ipv4_text(*entry.broadcast)});
    return out;
  };
}

}  // namespace ov::app
