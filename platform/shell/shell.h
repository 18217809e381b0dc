// The desktop shell: what the program needs of a web-view application host.
//
// Two windows ("main" and "flyout") host the program's own pages; pages call named commands
// and listen to events; a tray icon with a menu; posting work to the main thread; run-loop
// events (exit requests, reopen); a single-instance guard, a login item, modal alerts and an
// opener for web addresses.
//
// Backends: a recording fake (shell/fake_shell.h) that every test of shell logic uses, and the
// GTK 3 + WebKitGTK backend that the program runs on. Nothing outside a backend's folder sees
// toolkit types.
//
// Threads: `run` owns the calling thread, which becomes the main thread. Every handler in
// `ShellHandlers` is called on the main thread. Window, tray and alert operations must be
// called on the main thread too. Any thread may call `post`, `run_on_main`, `on_main_thread`,
// `emit`/`emit_to`, `desktop` and `request_exit`: the quit sequence and the update's restart
// end the program from worker threads, so an exit request from another thread is handed to
// the main thread, and one without a code reaches on_run_event there. A thread other than the
// main one must never wait on the main thread (run_on_main) while holding a lock that
// main-thread work may take, and the threads that serve phones ("ov-runtime", "ov-input")
// never wait on it at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/window_buttons.h"

namespace ov::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kFlyoutWindow = "flyout";

// The restart code: an exit request carrying it is let through and the program starts again.
inline constexpr int kRestartCode = 2147483647;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowEventKind { close_requested, focus_lost, focus_gained, resized, moved, other };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::other;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
  // The icon's rectangle on screen; `physical` says whether it is in physical pixels already
  // or in logical units that the scale factor turns into physical pixels.
  Rect icon{};
  bool physical = true;
};

enum class RunEventKind {
  ready,           // the loop started: the program runs its setup
  exit_requested,  // the user or the system asks the program to end
  reopen,          // the program was launched again or its icon clicked with no window visible
};

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  // For exit_requested: the code when the request carries one (the program's own exit), none
  // when it came from outside (SIGTERM, SIGINT, the session ending).
  std::optional<int> code;
  bool has_visible_windows = false;
};

// A tray menu entry.
struct MenuItem {
  enum class Kind { item, submenu, separator };
  Kind kind = Kind::item;
  std::string id;     // names the entry; an item's is delivered to on_menu_event when clicked;
                      // empty for titles and separators
  std::string label;  // shown as given, with "&&" read as one "&"; no mnemonics
  bool enabled = true;
  std::vector<MenuItem> children;  // for submenus
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
using Menu = std::vector<MenuItem>;

enum class ActivationPolicy { regular, accessory };

// The tray's picture: a themed icon that a panel paints in its own colours, and the same
// picture in pixels for panels that take only those.
struct TrayIcon {
  std::string name;          // an icon name of the theme folder; empty: pixels only
  std::string theme_folder;  // where `name` is found, laid out as an icon theme (hicolor/…)
  std::vector<std::vector<std::uint8_t>> pngs;  // PNGs, the same picture at several sizes
  friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};

// What the shell knows of the desktop around the program.
struct Desktop {
  // Whether something shows tray icons: none until the shell knows.
  std::optional<bool> tray_host;
  // Where the desktop wants a window's own buttons.
  WindowButtons window_buttons;
  friend bool operator==(const Desktop&, const Desktop&) = default;
};

// A page's call of a command. `args_json` is the JSON object of named arguments as the page sent
// it, byte for byte (already checked by check_call_args, shell/page_message.h: bounded, strict
// JSON, an object; a key given twice is left for the program to judge).
struct CommandCall {
  std::string name;
  std::string args_json;
  std::string window;  // the label of the window whose page called
};

// The answer of a command: a JSON text on success (compact JSON, "null" for none), an error
// text otherwise (the page's invoke rejects with exactly that string).
using CommandAnswer = Result<std::string>;
using CommandReply = std::function<void(CommandAnswer)>;

struct AlertRequest {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // in order; the first is the default
};

struct ShellHandlers {
  // A command from one of the program's own pages, already checked against the allowed list.
  // `reply` may be called later and from any thread, exactly once.
  std::function<void(CommandCall, CommandReply reply)> on_command;
  std::function<void(const WindowEvent&)> on_window_event;
  std::function<void(const TrayEvent&)> on_tray_event;
  std::function<void(std::string_view item_id)> on_menu_event;
  // Returns true to prevent an exit request from ending the loop.
  std::function<bool(const RunEvent&)> on_run_event;
  // A second launch handed over its arguments and working folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Something of `desktop()` changed (a tray host came or went, the window-button layout).
  std::function<void()> on_desktop_changed;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop on the calling thread until an exit that is let through; answers the
  // exit code. Creates both windows hidden, loads their pages once, then delivers `ready`.
  virtual int run(ShellHandlers handlers) = 0;

  // Main-thread work.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread and waits for it; runs it at once on the main thread.
  // True when the work ran; false, without running it, when the main thread can no longer
  // take work (the loop has ended, the display went away). The wait lasts as long as the main
  // thread is busy, so the threads that serve phones never call it: the link's ("ov-runtime")
  // and the input thread ("ov-input") post instead.
  [[nodiscard]] virtual bool run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  // Ends the loop: with a code the exit is let through as it is; without one it is delivered
  // to on_run_event as an exit request first. Any thread; from another than the main thread
  // the request is carried out on the main thread, after the work posted before it.
  virtual void request_exit(std::optional<int> code) = 0;

  // Windows, by label.
  virtual bool window_exists(std::string_view label) const = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  // A hidden window is shown minimised.
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Result<bool> window_visible(std::string_view label) const = 0;
  virtual Result<bool> window_minimized(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  // Size in logical pixels; position of the top-left corner in physical pixels.
  virtual Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual Status set_window_position(std::string_view label, std::int64_t x, std::int64_t y) = 0;
  // The monitor the window is on, and the primary monitor, in physical pixels.
  virtual std::optional<Rect> current_monitor(std::string_view label) const = 0;
  virtual std::optional<Rect> primary_monitor() const = 0;

  // Page events. The payload is a JSON text ("null" for none), handed to the page as a value.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // Dock icon (regular) or none (accessory). On this desktop there is no Dock: the policy is
  // recorded and the windows stay as they are.
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;

  // The tray icon. A desktop without a tray host still runs: these succeed and nothing shows.
  virtual Status set_tray_menu(Menu menu) = 0;
  virtual Status set_tray_icon(TrayIcon icon) = 0;
  virtual Status set_tray_tooltip(std::string text) = 0;
  virtual Status set_tray_visible(bool visible) = 0;

  // A modal alert; answers the index of the button chosen.
  virtual Result<std::size_t> alert(AlertRequest request) = 0;
  // Opens an http(s) address in the user's browser; other addresses open nothing and succeed.
  virtual Status open_url(std::string_view url) = 0;

  // The desktop as the shell sees it; any thread.
  virtual Desktop desktop() const = 0;
  // The pages read right to left: the main window's own buttons are laid out mirrored.
  virtual void set_right_to_left(bool right_to_left) = 0;

  // Start at login with "--hidden".
  virtual Status set_login_item(bool enabled) = 0;
  virtual Result<bool> login_item_enabled() const = 0;

  // The program file that the restart after an update and the start-at-login entry start,
  // when it is no longer the one the process was started from (start-up put its folder back
  // in place). Called on the main thread before anything could restart or set the login item.
  virtual void set_program_file(std::string path) = 0;
};

}  // namespace ov::shell
