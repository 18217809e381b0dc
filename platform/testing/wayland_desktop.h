// A Wayland desktop of a test's own, headless: its compositor (mutter, or kwin_wayland), a
// private session bus whose configuration reads no service folder of the machine, and as asked
// xdg-desktop-portal with only this desktop's backend, an XWayland server, and a native Wayland
// window (platform/testing/wayland/event_window.py) that keeps every event it receives.
//
//   ov::testing::WaylandDesktop desktop({.compositor = ov::testing::WaylandCompositor::mutter});
//   ASSERT_TRUE(desktop.ok()) << desktop.error();
//   auto answer = desktop.answer_dialog(ov::testing::DialogAnswer::accept);
//   auto program = desktop.spawn({"orvanel-linkhost", ...}, "linkhost");  // desktop.environment()
//   auto typed = desktop.wait_for([](const WaylandEvent& e) { return e.kind == ...; });
//
// Everything runs under a folder of its own (homes, runtime folder, logs): nothing reads or
// changes the developer's session bus, display or settings. Every process is ended by its id when
// the object goes away: those it started, and the services its bus started for them. Waits are
// for conditions (a name on the bus, a socket, a line in a log); the limits only bound a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/private_bus.h"

typedef struct _GDBusConnection GDBusConnection;

namespace ov::testing {

enum class WaylandCompositor { mutter, kwin };

struct WaylandDesktopOptions {
  WaylandCompositor compositor = WaylandCompositor::mutter;
  // xdg-desktop-portal with this desktop's backend (xdg-desktop-portal-gnome or -kde) alone.
  bool portal = true;
  // mutter only: an XWayland server for X11 programs (x11_display()).
  bool xwayland = false;
  // The native Wayland window that keeps what it receives (events()).
  bool event_window = true;
  // Files written into the session's home before anything starts: (path below the home, text),
  // for example {".config/kxkbrc", "[Layout]\n..."}.
  std::vector<std::pair<std::string, std::string>> home_files;
};

// One line of the event window.
struct WaylandEvent {
  enum class Kind { ready, active, key_press, key_release, commit, pointer_enter, motion, button_press, button_release, scroll, other };
  Kind kind = Kind::other;
  std::string keyval;      // keys: the key symbol's name ("H", "odiaeresis", "BackSpace")
  unsigned keycode = 0;    // keys: the hardware (XKB) key code, evdev code + 8
  char32_t character = 0;  // keys: the character the symbol types, 0 for none
  std::string text;        // commit: the text (UTF-8)
  unsigned button = 0;     // buttons: 1 left, 2 middle, 3 right
  double x = 0, y = 0;     // motion and buttons: the position; scroll: the deltas
  bool active = false;     // active: the window has the keyboard
  std::chrono::steady_clock::time_point received;
};

enum class DialogAnswer { accept, refuse };

class WaylandDesktop {
 public:
  explicit WaylandDesktop(WaylandDesktopOptions options = {});
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Why such a desktop cannot run on this machine (a program that is not installed); empty when
  // it can. Tests skip with this text.
  static std::string unavailable(const WaylandDesktopOptions& options);

  bool ok() const { return error_.empty(); }
  // What did not start, with the end of each log.
  const std::string& error() const { return error_; }

  const std::string& bus_address() const { return bus_address_; }
  const std::string& wayland_display() const { return wayland_display_; }
  // The XWayland server's DISPLAY (":5"), empty without one.
  const std::string& x11_display() const { return x11_display_; }
  // The file with its cookie (XAUTHORITY), empty without one.
  const std::string& x11_authority() const { return x11_authority_; }
  const std::filesystem::path& home() const { return home_; }
  // The environment of a program of this session: its bus, display names, homes and runtime
  // folder, XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP; nothing of the test's own session.
  std::vector<std::string> environment() const;

  // Starts a program of the session with environment() plus `extra_env` ("NAME=value"); its
  // standard output and error go to the log `log_name`.
  ChildProcess spawn(const std::vector<std::string>& argv, const std::string& log_name,
                     const std::vector<std::string>& extra_env = {});
  // The same with a pipe to its standard input: `input` gets the pipe's writing end (the
  // caller closes it; its end is the end of the program's input).
  ChildProcess spawn_with_input(const std::vector<std::string>& argv, const std::string& log_name, int& input,
                                const std::vector<std::string>& extra_env = {});
  // Runs a program of the session to its end; its exit status, -1 when it did not run.
  int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  // A log's text so far ("compositor", "portal", "backend", "event_window", or a spawn's name).
  std::string log(const std::string& name) const;
  // Waits until the log holds `text`; false after the limit.
  bool wait_log(const std::string& name, const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // GNOME: answers the next consent dialog of xdg-desktop-portal-gnome as a person would (through
  // accessibility); its log (`log_name`) ends with "answered accept|refuse". Runs until it
  // answered.
  ChildProcess answer_dialog(DialogAnswer answer, const std::string& log_name = "answer");
  // Waits until that script has answered as asked; false once it has ended without answering
  // (it gives up on a step after its own bound, and its log says which). No bound of its own
  // beyond a last one under the test runner's: a desktop slowed by other work answers later.
  bool wait_answered(const ChildProcess& script, DialogAnswer answer,
                     const std::string& log_name = "answer") const;

  // Whether `name` has an owner on the session bus now.
  bool name_has_owner(const std::string& name) const;
  // Ends one of the session's own processes ("backend", "portal") as a crash of it would.
  void end(const std::string& process);

  // The event window's events so far.
  std::vector<WaylandEvent> events() const;
  // The first event from the last match on (or from the start) that matches; none after the limit.
  std::optional<WaylandEvent> wait_for(const std::function<bool(const WaylandEvent&)>& match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));
  // What was typed so far, in order: the input method's commits, and the characters of key
  // presses it let through.
  std::string typed() const;
  void clear_events();

 private:
  void start(const WaylandDesktopOptions& options);
  bool start_bus();
  bool start_compositor(const WaylandDesktopOptions& options);
  bool start_portal(const WaylandDesktopOptions& options);
  bool start_event_window();
  void read_event_window(int fd);
  void end_bus_services();
  void fail(const std::string& what);
  pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& log_name,
                     const std::vector<std::string>& env, int stdout_fd = -1, int stdin_fd = -1);
  void update_activation_environment();

  std::filesystem::path root_, home_, runtime_, logs_;
  std::string bus_address_, wayland_display_, x11_display_, x11_authority_, desktop_name_;
  std::vector<std::string> session_env_;
  std::string error_;
  GDBusConnection* bus_ = nullptr;
  ChildProcess daemon_;
  std::vector<std::pair<std::string, ChildProcess>> processes_;  // in start order

  mutable std::mutex events_mutex_;
  std::condition_variable events_arrived_;
  std::vector<WaylandEvent> events_;
  std::size_t seen_ = 0;
  std::thread reader_;
};

}  // namespace ov::testing
