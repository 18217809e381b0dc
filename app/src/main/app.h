// The App record: the program's one managed state, made at setup and kept until the process
// ends; and the application handle through which commands, window, tray and event handlers
// reach it, the shell and the services.
//
// Locks: each guarded field of App has its own mutex, held only while that field is read or
// replaced. The view takes sas, place, notice, blocked_app and bt_reconnecting together, in
// that order. None of them is held while the ServerState lock is taken.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "main/services.h"
#include "notify/notifier.h"
#include "server/server.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"

namespace ov::app {

using Clock = std::chrono::steady_clock;

// A value with its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn with the value while holding the lock.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  std::mutex& mutex() const { return mutex_; }
  T& unlocked() { return value_; }  // only with mutex() held
  const T& unlocked() const { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The confirmation prompt the settings window shows while the server waits for the user.
struct SasPrompt {
  std::string name;
  std::string model;
  std::string code;  // six digits as shown: "123 456"
  std::uint64_t request = 0;
  friend bool operator==(const SasPrompt&, const SasPrompt&) = default;
};

// The refusal notice; a newer one replaces the older.
struct Notice {
  std::string reason;
  Clock::time_point set_at;
};

// How far the server-event bridge has got, in the server's event numbers (its receiver's
// position): the quit waits here so that the sessions' starts and ends the server already
// published become usage events before the flush.
class BridgeProgress {
 public:
  void passed(std::uint64_t position) {
    {
      std::lock_guard lock(mutex_);
      position_ = std::max(position_, position);
    }
    changed_.notify_all();
  }
  // Nothing more comes (the server's events closed): no one waits any longer.
  void finished() { passed(UINT64_MAX); }
  // True once every event numbered below `position` was handled; false at the deadline.
  bool wait_until_passed(std::uint64_t position, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    ++waiting_;
    const bool passed =
        changed_.wait_until(lock, deadline, [&] { return position_ >= position; });
    --waiting_;
    return passed;
  }
  // How many wait (for tests).
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t position_ = 0;
  mutable int waiting_ = 0;
};

struct App {
  std::string system_name;
  std::filesystem::path data_folder;
  std::filesystem::path name_file;
  std::filesystem::path network_asked_file;
  std::filesystem::path place_file;
  std::filesystem::path notifications_off_file;
  std::optional<std::filesystem::path> warning_picture;
  // The program's own icon theme folder, where the tray's icons were written; none when they
  // could not be.
  std::optional<std::filesystem::path> icon_theme;
  // The panel paints symbolic icons in its own colours (GNOME Shell, KDE Plasma): the tray
  // names its symbolic icon, else its plain one.
  bool tray_symbolic = false;
  Clock::time_point started;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<Notifier> notifier;  // connected, still-away and refusal notifications
  std::shared_ptr<Server> server;
  Guarded<std::optional<SasPrompt>> sas;
  Guarded<bool> menubar_icon;  // the tray icon exists (the shell holds the one icon)
  Guarded<std::string> place{std::string("both")};
  Guarded<std::optional<Notice>> notice;
  Guarded<std::optional<shell::Rect>> tray_rect;
  Guarded<std::optional<Clock::time_point>> flyout_hidden_at;
  Guarded<std::optional<std::string>> blocked_app;
  Guarded<std::optional<std::vector<BtDevice>>> bt_devices;
  // Whether a tray host was there when the program last looked (none: not known yet).
  Guarded<std::optional<bool>> tray_host;
  Guarded<std::optional<std::string>> bt_reconnecting;
  // The newest session the bridge has seen start for each phone, by the server's session id:
  // an older session's start or end that comes after it (a take-over's) is told apart by it.
  Guarded<std::map<std::string, std::uint64_t>> newest_sessions;
  // The link's configured TCP port; once it listens, links name the port it is bound to.
  std::uint16_t port = 47820;
  std::atomic<bool> add_open{false};
  std::atomic<bool> input_monitor{false};
  std::atomic<bool> pad_dropped{false};
  std::atomic<bool> network_asked{false};
  std::atomic<bool> gamepad_busy{false};
  BridgeProgress bridge;
};

// What start-up decides before setup.
struct ProgramOptions {
  bool hidden = false;
  std::string updater_key;  // the build's, trimmed
  // Test builds move the link off the real ports and shorten its pauses.
  std::uint16_t tcp_port = 47820;
  std::uint16_t udp_port = 47821;
  ServerOptions server_options;
  std::function<Clock::time_point()> clock = &Clock::now;
  // How long the quit sequence waits for each of its steps.
  std::chrono::milliseconds quit_wait{2000};
  TelemetryOptions telemetry;
  // The 5-second status loop starts at setup; tests of its passes run them themselves.
  bool status_loop = true;
  // Makes the usage-statistics client; none: `new_telemetry` with `telemetry` above.
  std::function<std::shared_ptr<Telemetry>(const std::filesystem::path& data_folder,
                                           bool has_updater_key)>
      make_telemetry;
  // The web addresses of `open_link`: the product site's address and the ideas board's; none:
  // the build's.
  std::optional<std::string> website_url;
  std::optional<std::string> ideas_url;
  // Ends the process when start-up cannot go on (the fault path); tests record the message.
  std::function<void(const std::string& message)> fatal;
};

// The application handle: the shell, the services, the App record once setup made it, and the
// async runtime ("ov-runtime": the listener, the server-event bridge and the asynchronous
// commands).
class AppHandle {
 public:
  AppHandle(shell::Shell& shell, Services services, ProgramOptions options);
  ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  shell::Shell& shell() { return shell_; }
  Services& services() { return services_; }
  const ProgramOptions& options() const { return options_; }

  // Null until setup has made it; never replaced afterwards.
  App* app() const { return app_.load(); }
  void set_app(std::shared_ptr<App> app);

  asio::io_context& runtime() { return *runtime_; }
  // Starts the runtime thread once; later calls do nothing.
  void start_runtime();
  // Runs work on a new detached thread (the runtime's pool for blocking work).
  void spawn_blocking(std::function<void()> work);
  // Sleeps on a blocking thread; false at once when the handle is going away.
  bool pause(std::chrono::milliseconds duration);
  // The input thread; the program never joins it, a handle that goes away does (tests).
  void adopt_input_thread(std::thread thread);
  // Set while a "changed" for the pages waits for its turn of the main loop (emit_changed);
  // shared with that posted work, which may outlive the handle in the shell's queue.
  const std::shared_ptr<std::atomic<bool>>& changed_pending() const { return changed_pending_; }
  // Keeps an object that threads and the server use for as long as the handle lives.
  template <class T>
  T& keep(std::unique_ptr<T> object) {
    T& kept = *object;
    kept_.push_back(std::shared_ptr<void>(std::move(object)));
    return kept;
  }

 private:
  shell::Shell& shell_;
  Services services_;
  ProgramOptions options_;
  std::shared_ptr<App> app_holder_;
  std::atomic<App*> app_{nullptr};
  std::shared_ptr<std::atomic<bool>> changed_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<asio::io_context> runtime_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::once_flag runtime_started_;
  std::thread runtime_thread_;
  std::thread input_thread_;
  std::mutex blocking_mutex_;
  std::condition_variable blocking_done_;
  int blocking_ = 0;  // blocking work still running; the handle waits for it when it goes
  bool stopping_ = false;
  std::vector<std::shared_ptr<void>> kept_;  // released last
};

}  // namespace ov::app
