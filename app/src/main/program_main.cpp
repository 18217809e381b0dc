// orvanel: the desktop program.
//
//   orvanel [--hidden]
//
// Threads: the main thread runs the shell's event loop (GTK) and every window, tray and page
// command handler; "ov-runtime" runs the phone link's listener and connections and the
// server-event bridge; "ov-input" posts the phones' input; the telemetry sender posts usage
// events; "ov-blocking" threads run the quit sequence and other waits. The process ends with
// _exit after the loop: threads still running must not meet static destructors.
//
// The test build (ORVANEL_TEST_BUILD) also reads ORVANEL_TEST_* environment variables that move
// the link to other ports and loopback, point usage events at a test sink and write the posted
// input events to a file; the release build reads none of them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "events/recording_event_poster.h"
#include "i18n/language_settings.h"
#include "main/app.h"
#include "main/move_offer.h"
#include "main/program.h"
#include "main/services.h"
#ifdef ORVANEL_TEST_BUILD
#include "main/test_command_channel.h"
#endif
#include "shell_gtk/gtk_shell.h"
#include "telemetry/text.h"
#include "ui_pages/ui_pages.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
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
  if (auto host = env("ORVANEL_TEST_ANALYTICS_HOST")) {
    options.telemetry.service.host = *host;
    options.telemetry.service.api_key = "test";
    options.telemetry.service.http.test_no_proxy = true;
    if (auto ca = env("ORVANEL_TEST_ANALYTICS_CA")) {
      std::ifstream in(*ca);
      options.telemetry.service.http.test_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  if (auto file = env("ORVANEL_TEST_POSTED")) {
    posted_log = std::make_unique<std::ofstream>(*file);
    auto poster = std::make_shared<ov::RecordingEventPoster>();
    poster->write_json_lines(posted_log.get());
    services.event_poster = poster;
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ov::app::Services services = ov::app::default_services();

  ov::shell::gtk::GtkShellOptions shell_options;
  shell_options.pages = &ov::pages::ui_pages();
  shell_options.argv = args;
  shell_options.runner = services.processes;
  ov::shell::gtk::GtkShell shell(std::move(shell_options));

  ov::app::ProgramOptions options;
  options.updater_key = std::string(ov::trim_unicode_space(ORVANEL_UPDATER_KEY));

  // Before anything else: a release build outside the Applications folder offers to move.
  ov::app::MoveOffer offer;
  offer.updater_key = options.updater_key;
  offer.executable = own_executable();
  offer.home = env("HOME");
  offer.on_main_thread = true;
  offer.ask_alert = [&shell](const std::string& title, const std::string& text,
                             const std::string& first, const std::string& second) {
    auto chosen = shell.alert({title, text, {first, second}});
    return chosen && *chosen == 0;
  };
  offer.translate = [](std::string_view key) { return ov::i18n::translate(key); };
  offer.processes = services.processes.get();
  offer.own_pid = static_cast<int>(::getpid());
  offer.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (auto code = ov::app::run_move_offer(offer)) {
    std::fflush(nullptr);
    ::_exit(*code);
  }

  options.hidden = ov::app::hidden_flag(args);
  std::unique_ptr<std::ofstream> posted_log;
#ifdef ORVANEL_TEST_BUILD
  apply_test_settings(options, services, posted_log);
#endif

  auto handle = std::make_unique<ov::app::AppHandle>(shell, std::move(services), std::move(options));
#ifdef ORVANEL_TEST_BUILD
  if (auto path = env("ORVANEL_TEST_COMMANDS")) {
    if (auto opened = ov::app::start_test_command_channel(*handle, *path); !opened)
      std::cerr << "test command channel: " << opened.error().text << "\n";
  }
#endif
  const int code = ov::app::run_program(*handle);
  if (posted_log)
    posted_log->flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}
