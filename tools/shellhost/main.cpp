// orvanel-shellhost: the desktop shell alone with the program's pages, for trials, screenshots,
// the second-launch test and the memory benchmark. It answers "get_view" with a small view and
// every other command with an error, and reports on standard output, one line each:
//   ready                       the loop runs (the single-instance socket listens)
//   loaded <ms>                 both pages have loaded, <ms> after start
//   second-launch <json>        a second launch handed over {"args": [...], "cwd": "..."}
//
//   orvanel-shellhost [--show] [--no-tray] [--restart-once] [other arguments are kept]
// --restart-once: once the pages have loaded, the host asks for an exit with the restart code
// (once: the environment of the restarted copy says it was restarted). Before that it opens a
// socket without close-on-exec, as a library might, and the restarted copy says first thing
//   inherited nothing|<fd>      whether that descriptor reached it
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell_gtk/gtk_shell.h"
#include "ui_pages/ui_pages.h"

int main(int argc, char** argv) {
  using namespace ov::shell;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv, argv + argc);
  bool show = false;
  bool restart = false;
  gtk::GtkShellOptions options;
  for (const auto& a : args) {
    if (a == "--show") show = true;
    if (a == "--restart-once") restart = !std::getenv("ORVANEL_SHELLHOST_RESTARTED");
    if (a == "--no-tray") options.tray = false;
  }
  auto say = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  if (const char* probe = std::getenv("ORVANEL_SHELLHOST_PROBE_FD"))
    say(::fcntl(std::atoi(probe), F_GETFD) >= 0 ? "inherited " + std::string(probe) : "inherited nothing");
  options.pages = &ov::pages::ui_pages();
  options.argv = args;
  options.on_pages_loaded = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    say("loaded " + std::to_string(ms.count()));
  };
  gtk::GtkShell* running = nullptr;
  options.on_pages_loaded = [&, report = options.on_pages_loaded] {
    report();
    if (restart && running) {
      ::setenv("ORVANEL_SHELLHOST_RESTARTED", "1", 1);
      ::setenv("ORVANEL_SHELLHOST_PROBE_FD", std::to_string(::socket(AF_INET, SOCK_STREAM, 0)).c_str(), 1);
      running->request_exit(kRestartCode);
    }
  };
  gtk::GtkShell shell(options);
  running = &shell;
  ShellHandlers handlers;
  handlers.on_run_event = [&](const RunEvent& e) {
    if (e.kind == RunEventKind::ready) say("ready");
    return false;
  };
  handlers.on_command = [&](CommandCall call, CommandReply reply) {
    if (call.name == "get_view") {
      reply(std::string(R"({"name":"Shell host","connected":null})"));
    } else if (call.name == "hide_flyout") {
      (void)shell.hide_window(kFlyoutWindow);
      reply(std::string("null"));
    } else {
      reply(ov::fail("Not available in the shell host."));
    }
  };
  handlers.on_window_event = [&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::close_requested) (void)shell.hide_window(e.label);
  };
  handlers.on_second_instance = [&](std::vector<std::string> launch_args, std::string cwd) {
    say("second-launch " + nlohmann::json{{"args", launch_args}, {"cwd", cwd}}.dump());
  };
  handlers.on_run_event = [&, ready = handlers.on_run_event](const RunEvent& e) {
    if (e.kind == RunEventKind::ready && show) {
      (void)shell.set_window_position(kFlyoutWindow, 1540, 40);
      (void)shell.show_window(kMainWindow);
      (void)shell.show_window(kFlyoutWindow);
    }
    return ready(e);
  };
  return shell.run(std::move(handlers));
}
