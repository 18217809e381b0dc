// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
//   ov::shell::gtk::GtkShellOptions options;
//   options.pages = &ov::pages::ui_pages();
//   options.argv = {argv, argv + argc};
//   ov::shell::gtk::GtkShell shell(std::move(options));
//   return shell.run(handlers);  // the process's main thread
//
// No toolkit type appears here; see gtk_shell.cpp for which call may come from which thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login_item/autostart_entry.h"
#include "page_files/page_set.h"
#include "process/process_runner.h"
#include "shell/shell.h"
#include "single_instance/single_instance.h"

namespace ov::shell::gtk {

struct GtkShellOptions {
  const pages::PageSet* pages = nullptr;  // required: the files the windows load
  // The program's own arguments (argv[0] first): handed over by a second launch, and used
  // again when the program restarts itself.
  std::vector<std::string> argv;

  // One copy per user: a second launch hands over its arguments and `run` answers 0 at once.
  bool single_instance = true;
  SingleInstanceOptions single_instance_options;

  // The tray icon on the session bus (or `tray_bus_address`); without a tray host or a bus the
  // program runs all the same.
  bool tray = true;
  std::string tray_bus_address;

  // Page storage (local storage, caches) under this folder; empty: the user's data and cache
  // folders under "app.orvanel.desktop". `ephemeral_storage` keeps nothing on disk.
  std::string storage_folder;
  bool ephemeral_storage = false;

  // Start at login: the autostart entry's path (empty: from the environment), the program
  // it starts (empty: this executable; set_program_file changes it) and what the entry shows
  // beside the name.
  std::string autostart_path;
  std::string executable;
  EntryLabels autostart_labels;

  // Starts the browser for open_url (default: a LinuxProcessRunner).
  std::shared_ptr<ProcessRunner> runner;

  // Called on the main thread once both pages have loaded: their load events have fired, so
  // every script of theirs has run (tests, benchmarks).
  std::function<void()> on_pages_loaded;

  // Tests: script run at the start of every page after the shell's own (e.g. a listener that
  // records what the page's policy blocked while it loads).
  std::string extra_page_script;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  int run(ShellHandlers handlers) override;
  void post(std::function<void()> work) override;
  bool run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  void request_exit(std::optional<int> code) override;

  bool window_exists(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Result<bool> window_visible(std::string_view label) const override;
  Result<bool> window_minimized(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_window_size(std::string_view label, double width, double height) override;
  Status set_window_position(std::string_view label, std::int64_t x, std::int64_t y) override;
  std::optional<Rect> current_monitor(std::string_view label) const override;
  std::optional<Rect> primary_monitor() const override;

  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;

  Status set_activation_policy(ActivationPolicy policy) override;
  Status set_tray_menu(Menu menu) override;
  Status set_tray_icon(TrayIcon icon) override;
  Status set_tray_tooltip(std::string text) override;
  Status set_tray_visible(bool visible) override;

  Result<std::size_t> alert(AlertRequest request) override;
  Status open_url(std::string_view url) override;
  Status set_login_item(bool enabled) override;
  Result<bool> login_item_enabled() const override;
  void set_program_file(std::string path) override;
  Desktop desktop() const override;
  void set_right_to_left(bool right_to_left) override;

  // For tests, the demo host and the benchmark (main thread):
  // Runs `script` in the page of `label` and answers its value as JSON text (a promise is
  // awaited); `done` runs on the main thread.
  void evaluate(std::string_view label, std::string script, std::function<void(Result<std::string>)> done);
  // Points the window at `address` as if the page navigated there (refused unless it is one
  // of the program's own pages).
  void navigate(std::string_view label, std::string address);
  // The address the window's page shows now.
  Result<std::string> page_address(std::string_view label) const;
  // The tray item's unique bus name ("" without a tray).
  std::string tray_bus_name() const;

  struct Impl;  // the toolkit side, opaque

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::shell::gtk
