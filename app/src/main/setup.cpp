#include "main/setup.h"

#include <pthread.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "i18n/language_settings.h"
#include "input/input_thread.h"
#include "input/layouts.h"
#include "input/permission_watch.h"
#include "input/system_facts.h"
#include "main/background.h"
#include "main/bridge.h"
#include "main/input_grant.h"
#include "main/pictures.h"
#include "main/settings_files.h"
#include "main/system_name.h"
#include "main/tray.h"
#include "main/window_helpers.h"
#include "report/crash_report.h"
#include "server/listener.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "telemetry/telemetry.h"
#include "telemetry/text.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// The keyboard-layout calls run on the shell's main thread.
class ShellMainThread final : public MainThread {
 public:
  explicit ShellMainThread(shell::Shell& shell) : shell_(shell) {}
  bool is_main_thread() const override { return shell_.on_main_thread(); }
  bool run_and_wait(std::function<void()> work) override {
    return shell_.run_on_main(std::move(work));
  }

 private:
  shell::Shell& shell_;
};

// The main thread publishes the keyboard layout at start and whenever the system says it
// changed, so that the sessions' layout ticks on the link's thread read it without waiting.
class LayoutPublisher {
 public:
  LayoutPublisher(shell::Shell& shell, InputSources& sources, MainThread& main)
      : sources_(sources), layouts_(sources, main) {
    if (main.is_main_thread())
      layouts_.publish();
    else
      shell.post([this, alive = alive_] {
        if (*alive)
          layouts_.publish();
      });
    sources_.watch_changes([this, &shell, alive = alive_] {
      shell.post([this, alive] {
        if (*alive)
          layouts_.publish();
      });
    });
  }
  ~LayoutPublisher() {
    sources_.watch_changes(nullptr);
    *alive_ = false;
  }
  LayoutPublisher(const LayoutPublisher&) = delete;
  LayoutPublisher& operator=(const LayoutPublisher&) = delete;

  input::KeyboardLayouts& layouts() { return layouts_; }

 private:
  InputSources& sources_;
  input::KeyboardLayouts layouts_;
  // Posted publications can outlive the publisher (the loop runs them later).
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// What the input thread needs of the shell.
class InputShellOfApp final : public input::InputShell {
 public:
  explicit InputShellOfApp(AppHandle& handle) : handle_(handle) {}
  std::optional<input::AppInputFlags> app_flags() override {
    App* app = handle_.app();
    if (app == nullptr)
      return std::nullopt;
    return input::AppInputFlags{&app->input_monitor, &app->pad_dropped};
  }
  void emit_changed() override { app::emit_changed(handle_); }
  void emit_input(const std::string& payload) override {
    handle_.shell().emit_to(shell::kMainWindow, "input", payload);
  }

 private:
  AppHandle& handle_;
};

std::optional<PlatformHooks> platform_hooks(AppHandle& handle) {
  Services& services = handle.services();
  PlatformHooks hooks;
  if (services.input_sources != nullptr) {
    // The server keeps the hooks: both live as long as the handle.
    auto& main = handle.keep(std::make_unique<ShellMainThread>(handle.shell()));
    auto* layouts = &handle
                         .keep(std::make_unique<LayoutPublisher>(handle.shell(),
                                                                 *services.input_sources, main))
                         .layouts();
    hooks.current_layout = [layouts] { return layouts->current_layout(); };
    hooks.list_layouts = [layouts] { return layouts->list_layouts(); };
    hooks.select_layout = [layouts](std::string_view code) { return layouts->select_layout(code); };
    hooks.gamepad_available = [] { return input::gamepad_available(); };
  }
  hooks.bt_controller_address = services.bt_controller_address;
  // Its first read starts now, away from here, so that the first phone's welcome can carry the
  // address.
  if (hooks.bt_controller_address)
    (void)hooks.bt_controller_address();
  return hooks;
}

}  // namespace

// The order below is the program's start order: threads started before the App record exists
// (the input thread, the update loop) must not rely on it.
Status setup(AppHandle& handle) {
  Services& services = handle.services();
  const ProgramOptions& options = handle.options();

  // Data folder and language.
  auto data = data_folder_for_home(services.env("HOME"));
  if (!data)
    return fail("no home folder");
  i18n::load_language_choice(*data);
  // Before anything could look at the program folder (the single instance is settled here, so
  // no other run of the program is installing beside it).
  if (services.repair_interrupted_install)
    services.repair_interrupted_install();
  apply_page_direction(handle);
  // The runtime, and the update loop of a build that carries an updater key.
  const bool has_updater_key = !trim_unicode_space(options.updater_key).empty();
  handle.start_runtime();
  if (has_updater_key && services.run_update_loop)
    services.run_update_loop(handle);
  // Input backend, permission watch, key sealer, input thread.
  if (services.start_input_backend)
    services.start_input_backend(services);
  input::start_permission_watcher();
  auto sealer = std::make_unique<KeychainSealer>(services.keychain);
  auto [input_sender, input_receiver] = input::make_input_channel();
  auto* input_shell = &handle.keep(std::make_unique<InputShellOfApp>(handle));
  handle.adopt_input_thread(input::start_input_thread(input::InputThreadContext{
      std::move(input_receiver),
      input::Injector(*services.event_poster, input::steady_clock_source()), input_shell,
      [] { return input::is_input_allowed(); }, nullptr}));
  // The data folder, then what earlier runs saved in it.
  std::error_code error;
  fs::create_directories(*data, error);
  if (error)
    return fail(error.message());
  auto store = PhoneStore::load(*data, std::move(sealer));
  if (!store)
    return store.error();
  // The first run has no TLS identity yet; the server makes it below.
  const bool identity_exists = fs::exists(*data / "identity.bin", error);
  if (error)
    return fail(error.message());
  const bool first_run = !identity_exists;
  // The computer's own name, and the name phones see.
  const std::string system_name = choose_system_name(
      services.system_computer_name ? services.system_computer_name() : std::nullopt,
      services.env);
  auto saved_name = read_value_file(*data / "name");
  const std::string advertised = saved_name && !saved_name->empty() ? *saved_name : system_name;
  // The phone link.
  ServerConfig config;
  config.name = advertised;
  config.bt_name = system_name;
  if (services.system_facts != nullptr)
    config.model = input::read_mac_model(*services.system_facts);
  config.hooks = platform_hooks(handle);
  config.tcp_port = options.tcp_port;
  config.udp_port = options.udp_port;
  // The sealer lives in the store, which lives as long as the server.
  if (services.keep_input_secrets)
    services.keep_input_secrets(store->sealer(), *data);
  auto created = new_server(std::move(config), std::move(store).value(), std::move(input_sender),
                            options.server_options);
  if (!created)
    return created.error();
  std::shared_ptr<Server> server = std::move(created).value();
  server->preset_mirror = true;
  auto events = server->subscribe_events();
  // Discovery answers only after the local-network step was taken.
  const bool network_asked = fs::exists(*data / "network-asked", error) && !error;
  server->discovery_enabled = network_asked;
  const std::string place = read_place(*data / "place");
  // The warning picture is rewritten at every start; a failed write is ignored.
  std::optional<fs::path> warning_path = *data / "warning.png";
  auto png = warning_png();
  if (!write_whole_file(*warning_path,
                        std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
    warning_path.reset();
  auto icon_theme = write_tray_icon_theme(*data / "icons");
  // The App record with its telemetry (id, base properties, sender thread).
  auto app = std::make_shared<App>();
  app->notifications_off_file = *data / "notifications-off";
  app->started = options.clock();
  app->telemetry = options.make_telemetry
                       ? options.make_telemetry(*data, has_updater_key)
                       : new_telemetry(*data, has_updater_key, options.telemetry);
  app->system_name = system_name;
  app->data_folder = *data;
  app->name_file = *data / "name";
  app->network_asked_file = *data / "network-asked";
  app->place_file = *data / "place";
  app->warning_picture = warning_path;
  app->icon_theme = icon_theme;
  app->server = server;
  app->place.set(place);
  app->port = options.tcp_port;
  app->network_asked = network_asked;
  handle.set_app(app);
  app->notifier = make_notifier(handle, *app);
  if (services.install_notification_delegate)
    services.install_notification_delegate(handle);
  // From here on a fault sends a crash report.
  install_crash_reporter(panic_reporter(*app->telemetry));
  if (first_run) {
    track_event(*app->telemetry, "desktop_first_run", nlohmann::json::object());
    (void)set_login_item(handle, true);
  }
  // Tray icon, server-event bridge, listener, icon place, main window.
  if (auto tray = build_tray_icon(handle); !tray)
    return tray;
  app->menubar_icon.set(true);
  asio::co_spawn(handle.runtime(), forward_server_events(handle, std::move(events)),
                 asio::detached);
  if (options.status_loop)
    start_status_loop(handle);
  start_input_answer_watch(handle);
  asio::co_spawn(handle.runtime(), run_server(server, [&handle] { emit_changed(handle); }),
                 asio::detached);
  if (auto applied = apply_place(handle, place); !applied)
    return applied;
  if (!options.hidden)
    show_main_window(handle);
  // The shell may have known before the App record existed whether anything shows tray icons.
  on_desktop_changed(handle);
  return {};
}

}  // namespace ov::app
