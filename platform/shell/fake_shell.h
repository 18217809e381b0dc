// A recording stand-in for the desktop shell, for every test of shell logic.
//
// It records every call the program makes (window operations, page events with their target,
// the tray, the activation policy, alerts, opened addresses, the login item, exit requests),
// keeps window state that tests can set, holds posted work until the test runs it, and lets a
// test act as the user and the system: window events, tray and menu clicks, run events, a
// second launch and page calls.
//
//   FakeShell shell;
//   shell.run(handlers);                  // installs the handlers and delivers `ready`
//   auto call = shell.invoke("get_view");  // as the page in "main" would
//   ASSERT_TRUE(call.answered());
//   shell.run_posted();                    // work the program posted to the main thread
//
// `run` does not loop: it installs the handlers, delivers `ready`, runs posted work and
// returns the exit code let through so far (0 when none). The handlers stay installed, so the
// test keeps driving the program afterwards. Everything here is thread-safe; handlers are
// called on the thread that delivers (the test acts as the main thread).
//
// Main-thread work handed over from other threads (run_on_main) runs at once on the caller's
// thread, and on_main_thread() answers the same on every thread, unless the test asks for the
// real shell's timing: with run_main_work_on_own_thread only the test's thread and a thread of
// the fake's own count as the main thread, and work handed over from any other runs on the
// fake's thread, each job a given delay after it was handed over, while the caller waits as it
// would on a busy main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace ov::shell {

class FakeShell final : public Shell {
 public:
  struct Window {
    bool exists = true;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    double width = 0;
    double height = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    double scale = 1.0;
    std::optional<Rect> monitor;  // what current_monitor answers
    int dragged = 0;              // start_dragging calls from its page
  };

  // One page event: `target` is the window label for emit_to, none for emit (every page).
  struct Emitted {
    std::optional<std::string> target;
    std::string event;
    std::string payload_json;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };

  // A page call's answer, which the program may give later and from another thread.
  class PageCall {
   public:
    bool answered() const;
    // The answer; none while unanswered.
    std::optional<CommandAnswer> answer() const;
    // Waits (real time) for the answer of an asynchronous command.
    std::optional<CommandAnswer> wait(std::chrono::milliseconds limit) const;
    // How many times the program replied (must be exactly once).
    int replies() const;

   private:
    friend class FakeShell;
    struct State {
      mutable std::mutex mutex;
      std::condition_variable cv;
      std::optional<CommandAnswer> answer;
      int replies = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
  };

  // Starts with both windows, hidden, at their configured sizes.
  FakeShell();
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // --- Shell -------------------------------------------------------------------------------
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

  // --- What the program did ----------------------------------------------------------------
  // Window operations in order, as "<op> <label>": "show main", "hide flyout", "focus main",
  // "unminimize main", "minimize main", "size flyout 300x260", "position flyout 10,20".
  std::vector<std::string> window_calls() const;
  void clear_window_calls();
  std::vector<Emitted> emitted() const;
  void clear_emitted();
  std::vector<ActivationPolicy> activation_policies() const;
  std::optional<Menu> tray_menu() const;  // the last menu set
  std::optional<TrayIcon> tray_icon() const;  // the last picture set
  // The last set_right_to_left; none before the first.
  std::optional<bool> right_to_left() const;
  std::optional<std::string> tray_tooltip() const;
  std::optional<bool> tray_visible() const;
  int tray_menu_sets() const;
  std::vector<AlertRequest> alerts() const;
  std::vector<std::string> opened_urls() const;
  std::vector<bool> login_item_calls() const;
  // The program file each set_login_item call would start (empty: the one started).
  std::vector<std::string> login_item_programs() const;
  std::string program_file() const;
  // Every request_exit, in order.
  std::vector<std::optional<int>> exit_requests() const;
  // The exit code let through (the loop would have ended with it); none while running.
  std::optional<int> exit_code() const;
  int run_on_main_calls() const;

  // --- Set by the test ---------------------------------------------------------------------
  // The state of a window (created when missing); change it from the test thread only, between
  // deliveries.
  Window& window(std::string_view label);
  void remove_window(std::string_view label);
  void set_on_main_thread(bool on_main);
  // From now on run_on_main from other threads hands its work to a main thread of the fake's
  // own, which runs each job `delay` after it was handed over; on_main_thread() is true there
  // and on the calling thread (the test's, which delivers and runs posted work) only. Jobs still
  // waiting when that thread ends do not run (run_on_main answers false). Call once, before the
  // program runs.
  void run_main_work_on_own_thread(std::chrono::milliseconds delay);
  // The fake's own main thread ends, as when the loop has ended or the display went away: jobs
  // waiting for it and every later one answer false without running. The destructor does this
  // too, but a caller must not still be waiting then.
  void end_main_thread();
  // Jobs handed to the fake's own main thread that have not begun.
  std::size_t main_jobs_waiting() const;
  void set_primary_monitor(std::optional<Rect> monitor);
  // What desktop() answers; starts with a tray host and the buttons at the right
  // ("minimize,maximize,close" at the end). change_desktop also tells the program.
  void change_desktop(Desktop desktop);
  // Alert answers, used in order; without one an alert answers 0 (the first button).
  void queue_alert_answer(Result<std::size_t> answer);
  // The next set_login_item fails with this text (once).
  void fail_next_login_item(std::string error);
  // The next call of one of the tray setters fails with this text (once).
  void fail_next_tray_call(std::string error);
  // Operations on a missing window fail with "no window <label>"; this makes every window
  // operation of `label` fail with the text instead.
  void fail_window(std::string_view label, std::string error);

  // --- Acting as the user and the system ---------------------------------------------------
  // Runs posted work, including work posted while it runs; answers how many ran.
  std::size_t run_posted();
  std::size_t posted_count() const;
  void deliver_window_event(std::string_view label, WindowEventKind kind);
  void deliver_tray_event(const TrayEvent& event);
  // A left-button release on the tray icon at `icon`.
  void click_tray(Rect icon, bool physical = true);
  void click_menu(std::string_view item_id);
  // Delivers a run event; answers whether the handler prevented it. An exit request that is
  // not prevented ends the run (exit_code becomes its code, or 0).
  bool deliver_run_event(const RunEvent& event);
  // SIGTERM / SIGINT / the session ending: an exit request without a code.
  bool request_exit_from_outside();
  void launch_second_instance(std::vector<std::string> args, std::string cwd);
  // A page in `window` invokes `name` with `args_json`, checked like the real shell: arguments
  // that check_call_args refuses and a name outside the allowed list are answered with their
  // refusal and never reach the program; the
  // shell's own operations are handled here (hide and start_dragging act on the window; emit
  // and emit_to are recorded in page_emitted()).
  PageCall invoke(std::string_view name, std::string args_json = "{}", std::string_view window = kMainWindow);
  // Events the pages emitted through the shell's event operations.
  std::vector<Emitted> page_emitted() const;
  // Command calls that reached the program's handler.
  std::vector<CommandCall> commands_delivered() const;

 private:
  ShellHandlers handlers() const;
  // Under mutex_.
  Result<const Window*> find_window(std::string_view label) const;
  Status window_op(std::string_view op, std::string_view label, const std::function<void(Window&)>& change,
                   std::string_view detail = {});

  mutable std::mutex mutex_;
  ShellHandlers handlers_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> window_failures_;
  std::deque<std::function<void()>> posted_;
  bool on_main_ = true;
  std::optional<Rect> primary_monitor_ = Rect{0, 0, 1920, 1080};
  std::vector<std::string> window_calls_;
  std::vector<Emitted> emitted_;
  std::vector<Emitted> page_emitted_;
  std::vector<ActivationPolicy> policies_;
  std::optional<Menu> tray_menu_;
  int tray_menu_sets_ = 0;
  std::optional<TrayIcon> tray_icon_;
  Desktop desktop_{true, WindowButtons{{}, {"minimize", "maximize", "close"}}};
  std::optional<bool> right_to_left_;
  std::optional<std::string> tray_tooltip_;
  std::optional<bool> tray_visible_;
  std::optional<std::string> tray_failure_;
  std::vector<AlertRequest> alerts_;
  std::deque<Result<std::size_t>> alert_answers_;
  std::vector<std::string> opened_urls_;
  std::vector<bool> login_item_calls_;
  std::vector<std::string> login_item_programs_;
  std::string program_file_;
  bool login_item_ = false;
  std::optional<std::string> login_item_failure_;
  std::vector<std::optional<int>> exit_requests_;
  std::optional<int> exit_code_;
  int run_on_main_calls_ = 0;
  std::vector<CommandCall> commands_delivered_;

  // The fake's own main thread, when the test asked for one; its jobs under main_mutex_.
  struct MainJob {
    std::function<void()> work;
    std::chrono::steady_clock::time_point due;
    bool done = false;
    bool ran = false;
  };
  void main_thread_loop();
  mutable std::mutex main_mutex_;
  std::condition_variable main_changed_;
  std::deque<MainJob*> main_jobs_;
  std::chrono::milliseconds main_delay_{0};
  bool main_stopping_ = false;
  std::thread main_thread_;
  std::thread::id main_thread_id_;
  std::thread::id test_thread_id_;
};

}  // namespace ov::shell
