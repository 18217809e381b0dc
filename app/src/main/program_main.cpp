// orvanel: the desktop program.
//
//   orvanel [--hidden]
//
// Threads: the main thread runs the shell's event loop (GTK) and every window, tray and page
// command handler; "ov-runtime" runs the phone link's listener and connections and the
// server-event bridge, and never waits on the main thread; "ov-input" posts the phones' input;
// "ov-xkb-watch" tells the main thread when the keyboard layout changed; the telemetry sender
// posts usage events; "ov-blocking" threads run the quit sequence and other waits. The process
// ends with _exit after the loop: threads still running must not meet static destructors.
//
// The test build (ORVANEL_TEST_BUILD) also reads ORVANEL_TEST_* environment variables that move
// the link to other ports and loopback, point usage events at a test sink, write the posted
// input events to a file, give the LAN address list, put a stand-in in the browser opener's
// place, point updates at a site of the test's with its key and shorter limits, run test
// scripts in the settings window's page (one script a line from a named pipe, each answer a
// line of a file) so that a test calls page commands as the page does, and print "loaded <ms>"
// once both pages have loaded (ORVANEL_TEST_REPORT_LOADED); the release build contains none of
// this.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "i18n/language_settings.h"
#include "input_backend/input_backend.h"
#include "main/app.h"
#include "main/launcher.h"
#include "main/program.h"
#include "main/services.h"
#include "main/services_async.h"
#include "portal/sealed_token_file.h"
#include "ports/recording_event_poster.h"
#include "shell_gtk/gtk_shell.h"
#include "shell_gtk/url_opener.h"
#include "telemetry/text.h"
#include "ui_pages/ui_pages.h"
#include "updates/fetch.h"
#include "updates/installer.h"
#include "wayland_input/linked_wayland_input.h"

namespace {

#ifdef ORVANEL_TEST_BUILD
// The test build's settings come from the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}
#endif

// The machine's input backend, made once the shell has opened the display. It lives until the
// process ends: the permission and layouts it installs are the process's. A poster already
// given (the test build's recorder) stays.
ov::InputBackend* input_backend = nullptr;

void start_input_backend(ov::app::Services& services) {
  // Never destroyed: the input thread and the permission watch use it until the process ends.
  static ov::InputBackend& backend = *new ov::InputBackend(
      ov::make_input_backend(ov::InputBackendEnvironment::from_process(), std::cerr,
                             ov::linked_wayland_input()));
  input_backend = &backend;
  ov::install_input_backend(backend);
  if (!services.event_poster)
    services.event_poster = std::move(backend.poster);
  services.input_sources = backend.sources.get();
  if (backend.portal) {
    services.keep_input_secrets = [](ov::KeySealer& sealer, const std::filesystem::path& data) {
      // Lives as the backend does: until the process ends.
      static ov::portal::SealedTokenFile tokens(sealer, data);
      input_backend->portal->set_token_store(&tokens);
    };
  }
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::nullopt;
  return path;
}

#ifdef ORVANEL_TEST_BUILD
void apply_test_settings(ov::app::ProgramOptions& options, ov::app::Services& services,
                         std::unique_ptr<std::ofstream>& posted_log) {
  if (auto port = env("ORVANEL_TEST_TCP_PORT"))
    options.tcp_port = static_cast<std::uint16_t>(std::stoul(*port));
  if (auto port = env("ORVANEL_TEST_UDP_PORT"))
    options.udp_port = static_cast<std::uint16_t>(std::stoul(*port));
  if (auto address = env("ORVANEL_TEST_BIND"))
    options.server_options.bind_address = asio::ip::make_address(*address);
  if (auto site = env("ORVANEL_TEST_WEBSITE_URL"))
    options.website_url = *site;
  if (auto host = env("ORVANEL_TEST_ANALYTICS_HOST")) {
    options.telemetry.service.host = *host;
    options.telemetry.service.api_key = "test";
    options.telemetry.service.http.test_no_proxy = true;
    if (auto ca = env("ORVANEL_TEST_ANALYTICS_CA")) {
      std::ifstream in(*ca);
      options.telemetry.service.http.test_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  if (auto lan = env("ORVANEL_TEST_LAN")) {
    // "name=address"
    const auto equals = lan->find('=');
    ov::app::LanAddress address{lan->substr(0, equals), lan->substr(equals + 1)};
    services.list_lan_addresses = [address] { return std::vector<ov::app::LanAddress>{address}; };
    services.list_interface_broadcasts = [] { return std::vector<ov::app::InterfaceBroadcast>{}; };
  }
  if (auto file = env("ORVANEL_TEST_POSTED")) {
    posted_log = std::make_unique<std::ofstream>(*file);
    auto poster = std::make_shared<ov::RecordingEventPoster>();
    poster->write_json_lines(posted_log.get());
    services.event_poster = poster;
  }
}

// An update site of the test's on loopback: ORVANEL_TEST_UPDATE_HOST ("127.0.0.1:port") with
// the updater key ORVANEL_TEST_UPDATE_KEY and the authority ORVANEL_TEST_UPDATE_CA; the manifest
// request and the package download give up after ORVANEL_TEST_UPDATE_LIMIT_MS, so that a test of
// a stalled site waits seconds, not minutes.
void apply_test_update_settings(ov::app::AsyncServiceOptions& options) {
  auto host = env("ORVANEL_TEST_UPDATE_HOST");
  auto key = env("ORVANEL_TEST_UPDATE_KEY");
  if (!host || !key)
    return;
  auto& settings = options.updates.settings;
  settings.key = *key;
  settings.base_address = "https://" + *host + "/dl/desktop/";
  if (auto limit = env("ORVANEL_TEST_UPDATE_LIMIT_MS"))
    settings.check_limit = settings.download_limit = std::chrono::milliseconds(std::stoul(*limit));
  ov::http::GetOptions http;
  http.test_no_proxy = true;
  if (auto ca = env("ORVANEL_TEST_UPDATE_CA")) {
    std::ifstream in(*ca);
    http.test_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
  }
  options.updates.fetch = ov::updates::https_fetch(std::move(http));
}

// Starts a stand-in of the test's wherever the program would start `program` (the browser
// opener), through the machine's runner, so that a test sees what a real one would get.
class StandInRunner final : public ov::ProcessRunner {
 public:
  StandInRunner(std::shared_ptr<ov::ProcessRunner> runner, std::string program, std::string stand_in)
      : runner_(std::move(runner)), program_(std::move(program)), stand_in_(std::move(stand_in)) {}
  ov::Result<ov::ProcessOutput> run(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limit) override {
    return runner_->run(swapped(argv), limit);
  }
  ov::Status start(const std::vector<std::string>& argv) override { return runner_->start(swapped(argv)); }

 private:
  std::vector<std::string> swapped(std::vector<std::string> argv) const {
    if (!argv.empty() && argv[0] == program_)
      argv[0] = stand_in_;
    return argv;
  }
  std::shared_ptr<ov::ProcessRunner> runner_;
  std::string program_;
  std::string stand_in_;
};

// Every page keeps what its content-security policy blocked, from its first line on.
constexpr const char* kPolicyViolationRecorder = R"(window.__ovViolations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.__ovViolations.push(e.violatedDirective + " " + e.blockedURI);
});)";

void start_test_scripts(ov::shell::gtk::GtkShell& shell) {
  auto scripts = env("ORVANEL_TEST_SCRIPTS");
  auto answers = env("ORVANEL_TEST_SCRIPT_ANSWERS");
  if (!scripts || !answers)
    return;
  std::thread([&shell, scripts = *scripts, answers = *answers] {
    pthread_setname_np(pthread_self(), "ov-test-scripts");
    // Each answer starts with the number of its line (from 1): answers may come out of order,
    // and a script that is never answered (one that quits the program) shifts no other.
    std::size_t number = 0;
    // The pipe is opened again whenever its writer closed: a program restarted by an install
    // can open it while the test still holds the writer it used before the restart, and reads
    // the end of that one before the test opens the next. The open waits for a writer.
    for (;;) {
      std::ifstream in(scripts);
      if (!in)
        return;
      for (std::string line; std::getline(in, line);) {
        const std::string tag = std::to_string(++number) + ' ';
        // "show<TAB>flyout" shows that window (screenshots); "flyout<TAB>script" runs in the
        // flyout's page; any other line in the settings window's.
        if (line.starts_with("show\t")) {
          shell.post([&shell, line, answers, tag] {
            const auto shown = shell.show_window(std::string_view(line).substr(5));
            std::ofstream(answers, std::ios::app) << tag << (shown ? "ok null" : "error " + shown.error().text) << '\n';
          });
          continue;
        }
        std::string_view window = ov::shell::kMainWindow;
        if (line.starts_with("flyout\t")) {
          window = ov::shell::kFlyoutWindow;
          line.erase(0, 7);
        }
        shell.post([&shell, window, line, answers, tag] {
          shell.evaluate(window, line, [answers, tag](ov::Result<std::string> answer) {
            std::ofstream out(answers, std::ios::app);
            out << tag << (answer ? "ok " + answer.value() : "error " + answer.error().text) << '\n';
          });
        });
      }
    }
  }).detach();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  [[maybe_unused]] const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv, argv + argc);
  ov::app::Services services = ov::app::default_services();
  services.event_poster = nullptr;
#ifdef ORVANEL_TEST_BUILD
  if (auto opener = env("ORVANEL_TEST_BROWSER_OPENER"))
    services.processes = std::make_shared<StandInRunner>(
        services.processes, std::string(ov::shell::gtk::kBrowserOpener), *opener);
#endif
  services.start_input_backend = &start_input_backend;
  ov::app::add_network_probe(services);
  // The program file in the program folder, as it was started. An update swaps the folder, and
  // the restart starts whatever file this path names then: the installed program. When set-up
  // puts the program folder back from a copy beside it, it hands the shell the restored path.
  const std::filesystem::path program = own_executable().value_or(std::filesystem::absolute(args.at(0)));
  auto async_options = ov::app::program_async_options(program, services.processes);
  // After the repair at start the program file is in the folder the installer settled on.
  if (auto installer = std::dynamic_pointer_cast<ov::updates::TarGzInstaller>(async_options.installer)) {
    services.program_file = [installer, file = program.filename()]() -> std::optional<std::filesystem::path> {
      return installer->folder() / file;
    };
  }
#ifdef ORVANEL_TEST_BUILD
  apply_test_update_settings(async_options);
#endif
  ov::app::add_async_commands(services, std::move(async_options));

  ov::shell::gtk::GtkShellOptions shell_options;
  shell_options.pages = &ov::pages::ui_pages();
  shell_options.argv = args;
  shell_options.executable = program.string();
  shell_options.autostart_labels = ov::app::entry_labels();
  shell_options.runner = services.processes;
#ifdef ORVANEL_TEST_BUILD
  shell_options.extra_page_script = kPolicyViolationRecorder;
  // The shell benchmark times the start to both pages loaded from this line.
  if (env("ORVANEL_TEST_REPORT_LOADED")) {
    shell_options.on_pages_loaded = [started] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      std::printf("loaded %lld\n", static_cast<long long>(ms.count()));
      std::fflush(stdout);
    };
  }
#endif
  ov::shell::gtk::GtkShell shell(std::move(shell_options));

  ov::app::ProgramOptions options;
  options.updater_key = std::string(ov::trim_unicode_space(ORVANEL_UPDATER_KEY));

  options.hidden = ov::app::hidden_flag(args);
  std::unique_ptr<std::ofstream> posted_log;
#ifdef ORVANEL_TEST_BUILD
  apply_test_settings(options, services, posted_log);
  start_test_scripts(shell);
#endif

  auto handle = std::make_unique<ov::app::AppHandle>(shell, std::move(services), std::move(options));
  const int code = ov::app::run_program(*handle);
  // The phones' last events reach the desktop before the portal's session closes.
  if (input_backend != nullptr && input_backend->portal)
    input_backend->portal->close_and_wait(std::chrono::seconds(2));
  if (posted_log)
    posted_log->flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}
