/*
 * Plays the desktop shell in memory for tests: window, tray, alert and login-item calls change or
 * record plain state, and the test feeds events back through the handlers that `run` stored. That
 * state sits behind mutex_, which is let go before a handler or posted work runs, since either may
 * call the shell again. The optional main thread has its own lock, main_mutex_, and a queue of
 * jobs whose callers wait. `run` does not loop: it delivers ready, drains the posted work and
 * returns, so work posted later needs run_posted.
 */
#include "shell/fake_shell.h"

#include <utility>

#include "shell/page_access.h"
#include "shell/page_message.h"

namespace ov::shell {

bool FakeShell::PageCall::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answer.has_value();
}

std::optional<CommandAnswer> FakeShell::PageCall::answer() const {
  std::lock_guard lock(state_->mutex);
  return state_->answer;
}

// Returns at once when the answer is already there. After `limit` without one the result is empty,
// and a later answer can still be read with `answer`.
std::optional<CommandAnswer> FakeShell::PageCall::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, limit, [&] { return state_->answer.has_value(); });
  return state_->answer;
}

int FakeShell::PageCall::replies() const {
  std::lock_guard lock(state_->mutex);
  return state_->replies;
}

FakeShell::FakeShell() {
  Window main;
  main.width = 820;
  main.height = 640;
  Window flyout;
  flyout.width = 300;
  flyout.height = 260;
  windows_.emplace(std::string(kMainWindow), main);
  windows_.emplace(std::string(kFlyoutWindow), flyout);
}

// Hands out a copy, so that callers can invoke a handler without holding the lock.
ShellHandlers FakeShell::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

// The handlers are stored before ready is delivered, because deliver_run_event reads them from the
// member. Without any exit code set by then the result is 0.
int FakeShell::run(ShellHandlers handlers) {
  {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
  }
  deliver_run_event(RunEvent{RunEventKind::ready, std::nullopt, false});
  run_posted();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

// Runs `work` on the main thread and returns once it is over; false means that the main thread
// stopped before the work was run.
bool FakeShell::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ++run_on_main_calls_;
  }
  {
    std::unique_lock lock(main_mutex_);
    const auto self = std::this_thread::get_id();
    // A job is queued only for a third thread. The main thread would wait for itself, and the test
    // thread counts as a main thread too.
    if (main_thread_.joinable() && self != main_thread_id_ && self != test_thread_id_) {
      // The delay counts from now, not from the job's turn: with 50 ms, two jobs queued together
      // are both due after 50 ms, not after 50 and 100.
      MainJob job{std::move(work), std::chrono::steady_clock::now() + main_delay_};
      if (main_stopping_)
        return false;
      // The queue points at a job on this stack frame, so this call must not return before `done`
      // is set.
      main_jobs_.push_back(&job);
      main_changed_.notify_all();
      main_changed_.wait(lock, [&] { return job.done; });
      return job.ran;
    }
  }
  // The test is the main thread: the work runs at once, as it would on the main thread.
  work();
  return true;
}

// Only the first call has an effect; a later one keeps the running thread and its delay. The
// calling thread is remembered as the test's, and its own run_on_main work still runs in place.
void FakeShell::run_main_work_on_own_thread(std::chrono::milliseconds delay) {
  std::lock_guard lock(main_mutex_);
  if (main_thread_.joinable())
    return;
  main_delay_ = delay;
  test_thread_id_ = std::this_thread::get_id();
  // The new thread blocks on main_mutex_ until this function returns, so no job runs before
  // main_thread_id_ is set.
  main_thread_ = std::thread([this] { main_thread_loop(); });
  main_thread_id_ = main_thread_.get_id();
}

void FakeShell::main_thread_loop() {
  std::unique_lock lock(main_mutex_);
  for (;;) {
    main_changed_.wait(lock, [&] { return main_stopping_ || !main_jobs_.empty(); });
    if (main_stopping_)
      return;
    // The job stays queued during its delay, so main_jobs_waiting counts it and end_main_thread
    // can release its caller. Once the stop is seen the pointer must not be used again, since that
    // caller may have returned.
    MainJob* job = main_jobs_.front();
    // The delay stands for a main thread busy with other work (a page's burst, a redraw).
    if (main_changed_.wait_until(lock, job->due, [&] { return main_stopping_; }))
      return;
    // From here on end_main_thread no longer finds the job: work that has begun is finished, and
    // its caller gets true even during a stop.
    main_jobs_.pop_front();
    // Unlocked while it runs, since the work may call run_on_main or on_main_thread, which take
    // this lock.
    lock.unlock();
    job->work();
    lock.lock();
    job->ran = true;
    job->done = true;
    main_changed_.notify_all();
  }
}

// Callers of jobs not yet begun wake with `ran` still false, so their run_on_main returns false.
// The thread is not joined here and stays joinable, so later calls from other threads are turned
// away by main_stopping_.
void FakeShell::end_main_thread() {
  std::lock_guard lock(main_mutex_);
  main_stopping_ = true;
  for (MainJob* job : main_jobs_)
    job->done = true;
  main_jobs_.clear();
  main_changed_.notify_all();
}

std::size_t FakeShell::main_jobs_waiting() const {
  std::lock_guard lock(main_mutex_);
  return main_jobs_.size();
}

// The stop comes before the join, or the loop would wait for jobs for ever. A std::thread
// destroyed while joinable would end the whole process.
FakeShell::~FakeShell() {
  end_main_thread();
  if (main_thread_.joinable())
    main_thread_.join();
}

// With a main thread of its own, real thread ids decide and the flag from set_on_main_thread is
// ignored. Without one, that flag is the answer for every caller.
bool FakeShell::on_main_thread() const {
  {
    std::lock_guard lock(main_mutex_);
    if (main_thread_.joinable()) {
      const auto self = std::this_thread::get_id();
      return self == main_thread_id_ || self == test_thread_id_;
    }
  }
  std::lock_guard lock(mutex_);
  return on_main_;
}

void FakeShell::request_exit(std::optional<int> code) {
  // As the real shell: from another thread the request is the main thread's to carry out.
  if (!on_main_thread()) {
    // Nothing is recorded yet: the request shows in exit_requests only once run_posted has carried
    // it out on a thread that counts as main.
    post([this, code] { request_exit(code); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
    // An exit with a code is final: it replaces an earlier code and asks no handler. One without a
    // code goes through exit_requested, which a handler may prevent.
    if (code) {
      exit_code_ = *code;
      return;
    }
  }
  deliver_run_event(RunEvent{RunEventKind::exit_requested, std::nullopt, false});
}

// Call with mutex_ held, and use the pointer only while it is held. A failure set by fail_window
// comes first, even for a window that does not exist.
Result<const FakeShell::Window*> FakeShell::find_window(std::string_view label) const {
  if (auto f = window_failures_.find(label); f != window_failures_.end()) return fail(f->second);
  auto w = windows_.find(label);
  if (w == windows_.end() || !w->second.exists) return fail("no window " + std::string(label));
  return &w->second;
}

// Common path of the window changes. The call is recorded before the window is looked up, so
// failed calls appear in window_calls too, as "show main" or, with a detail, "size main 820x640".
Status FakeShell::window_op(std::string_view op, std::string_view label, const std::function<void(Window&)>& change,
                            std::string_view detail) {
  std::lock_guard lock(mutex_);
  auto record = std::string(op) + " " + std::string(label);
  if (!detail.empty()) record += " " + std::string(detail);
  window_calls_.push_back(std::move(record));
  auto w = find_window(label);
  if (!w) return w.error();
  // find_window gives a const view, so the window is looked up again to change it.
  if (change) change(windows_.find(label)->second);
  return {};
}

// Does not consult fail_window: a window whose operations fail still exists.
bool FakeShell::window_exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  return w != windows_.end() && w->second.exists;
}

Status FakeShell::show_window(std::string_view label) {
  return window_op("show", label, [](Window& w) { w.visible = true; });
}

Status FakeShell::hide_window(std::string_view label) {
  return window_op("hide", label, [](Window& w) {
    w.visible = false;
    w.focused = false;
  });
}

Status FakeShell::focus_window(std::string_view label) {
  return window_op("focus", label, [](Window& w) { w.focused = true; });
}

Status FakeShell::unminimize_window(std::string_view label) {
  return window_op("unminimize", label, [](Window& w) { w.minimized = false; });
}

Status FakeShell::minimize_window(std::string_view label) {
  return window_op("minimize", label, [](Window& w) {
    // A minimized window still counts as visible, so window_visible answers true for it and
    // request_exit_from_outside counts it.
    w.visible = true;
    w.minimized = true;
    w.focused = false;
  });
}

Result<bool> FakeShell::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto w = find_window(label);
  if (!w) return w.error();
  return (*w)->visible;
}

Result<bool> FakeShell::window_minimized(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto w = find_window(label);
  if (!w) return w.error();
  return (*w)->minimized;
}

Result<double> FakeShell::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto w = find_window(label);
  if (!w) return w.error();
  return (*w)->scale;
}

Status FakeShell::set_window_size(std::string_view label, double width, double height) {
  // Only the recorded text is cut to whole numbers: 300.7 by 260 is recorded as "300x260", while
  // the window keeps 300.7.
  auto size = std::to_string(static_cast<long long>(width)) + "x" + std::to_string(static_cast<long long>(height));
  return window_op("size", label, [&](Window& w) {
    w.width = width;
    w.height = height;
  }, size);
}

Status FakeShell::set_window_position(std::string_view label, std::int64_t x, std::int64_t y) {
  return window_op("position", label, [&](Window& w) {
    w.x = x;
    w.y = y;
  }, std::to_string(x) + "," + std::to_string(y));
}

// The window's own monitor wins over the primary one. The result is empty for a window that does
// not exist, or when neither monitor is set.
std::optional<Rect> FakeShell::current_monitor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  if (w == windows_.end() || !w->second.exists) return std::nullopt;
  return w->second.monitor ? w->second.monitor : primary_monitor_;
}

std::optional<Rect> FakeShell::primary_monitor() const {
  std::lock_guard lock(mutex_);
  return primary_monitor_;
}

void FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // An empty label marks an event sent without a target; emit_to stores the label. Both only
  // record, and no page receives anything.
  emitted_.push_back(Emitted{std::nullopt, std::string(event), std::move(payload_json)});
}

void FakeShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(Emitted{std::string(label), std::string(event), std::move(payload_json)});
}

Status FakeShell::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policies_.push_back(policy);
  return {};
}

Status FakeShell::set_tray_menu(Menu menu) {
  std::lock_guard lock(mutex_);
  // The four tray setters share one pending failure. Whichever is called first uses it up and
  // leaves its own state, and here the count of sets, unchanged.
  if (tray_failure_) return fail(*std::exchange(tray_failure_, std::nullopt));
  tray_menu_ = std::move(menu);
  ++tray_menu_sets_;
  return {};
}

Status FakeShell::set_tray_icon(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return fail(*std::exchange(tray_failure_, std::nullopt));
  tray_icon_ = std::move(icon);
  return {};
}

Status FakeShell::set_tray_tooltip(std::string text) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return fail(*std::exchange(tray_failure_, std::nullopt));
  tray_tooltip_ = std::move(text);
  return {};
}

Status FakeShell::set_tray_visible(bool visible) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return fail(*std::exchange(tray_failure_, std::nullopt));
  tray_visible_ = visible;
  return {};
}

Result<std::size_t> FakeShell::alert(AlertRequest request) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(std::move(request));
  // With no answer queued, the alert is answered with index 0. Queued answers are used up in the
  // order they were added, one per alert.
  if (alert_answers_.empty()) return std::size_t{0};
  auto answer = std::move(alert_answers_.front());
  alert_answers_.pop_front();
  return answer;
}

Status FakeShell::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

Status FakeShell::set_login_item(bool enabled) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so failed attempts count too. Both lists grow together:
  // entry n of login_item_programs is the program file at call n.
  login_item_calls_.push_back(enabled);
  login_item_programs_.push_back(program_file_);
  if (login_item_failure_) {
    auto text = std::exchange(login_item_failure_, std::nullopt);
    return fail(*text);
  }
  login_item_ = enabled;
  return {};
}

Result<bool> FakeShell::login_item_enabled() const {
  std::lock_guard lock(mutex_);
  return login_item_;
}

void FakeShell::set_program_file(std::string path) {
  std::lock_guard lock(mutex_);
  program_file_ = std::move(path);
}

std::string FakeShell::program_file() const {
  std::lock_guard lock(mutex_);
  return program_file_;
}

std::vector<std::string> FakeShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

void FakeShell::clear_window_calls() {
  std::lock_guard lock(mutex_);
  window_calls_.clear();
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void FakeShell::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

std::vector<ActivationPolicy> FakeShell::activation_policies() const {
  std::lock_guard lock(mutex_);
  return policies_;
}

std::optional<Menu> FakeShell::tray_menu() const {
  std::lock_guard lock(mutex_);
  return tray_menu_;
}

std::optional<TrayIcon> FakeShell::tray_icon() const {
  std::lock_guard lock(mutex_);
  return tray_icon_;
}

Desktop FakeShell::desktop() const {
  std::lock_guard lock(mutex_);
  return desktop_;
}

void FakeShell::set_right_to_left(bool right_to_left) {
  std::lock_guard lock(mutex_);
  right_to_left_ = right_to_left;
}

std::optional<bool> FakeShell::right_to_left() const {
  std::lock_guard lock(mutex_);
  return right_to_left_;
}

// The new desktop is stored and the lock released before the handler is told, so a handler that
// calls desktop() reads the new value.
void FakeShell::change_desktop(Desktop desktop) {
  {
    std::lock_guard lock(mutex_);
    desktop_ = std::move(desktop);
  }
  auto h = handlers();
  if (h.on_desktop_changed) h.on_desktop_changed();
}

std::optional<std::string> FakeShell::tray_tooltip() const {
  std::lock_guard lock(mutex_);
  return tray_tooltip_;
}

std::optional<bool> FakeShell::tray_visible() const {
  std::lock_guard lock(mutex_);
  return tray_visible_;
}

int FakeShell::tray_menu_sets() const {
  std::lock_guard lock(mutex_);
  return tray_menu_sets_;
}

std::vector<AlertRequest> FakeShell::alerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<bool> FakeShell::login_item_calls() const {
  std::lock_guard lock(mutex_);
  return login_item_calls_;
}

std::vector<std::string> FakeShell::login_item_programs() const {
  std::lock_guard lock(mutex_);
  return login_item_programs_;
}

std::vector<std::optional<int>> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeShell::run_on_main_calls() const {
  std::lock_guard lock(mutex_);
  return run_on_main_calls_;
}

// Creates the window when the label is unknown, so a test can add windows beyond the two from the
// constructor.
FakeShell::Window& FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  if (w == windows_.end()) w = windows_.emplace(std::string(label), Window{}).first;
  return w->second;
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto w = windows_.find(label); w != windows_.end()) windows_.erase(w);
}

void FakeShell::set_on_main_thread(bool on_main) {
  std::lock_guard lock(mutex_);
  on_main_ = on_main;
}

void FakeShell::set_primary_monitor(std::optional<Rect> monitor) {
  std::lock_guard lock(mutex_);
  primary_monitor_ = monitor;
}

void FakeShell::queue_alert_answer(Result<std::size_t> answer) {
  std::lock_guard lock(mutex_);
  alert_answers_.push_back(std::move(answer));
}

void FakeShell::fail_next_login_item(std::string error) {
  std::lock_guard lock(mutex_);
  login_item_failure_ = std::move(error);
}

void FakeShell::fail_next_tray_call(std::string error) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(error);
}

// Unlike the tray and login-item failures this one is not used up: each later operation that looks
// the window up fails with the text, and a second call replaces it.
void FakeShell::fail_window(std::string_view label, std::string error) {
  std::lock_guard lock(mutex_);
  window_failures_[std::string(label)] = std::move(error);
}

// Takes one item at a time and runs it unlocked, so work may post more work. That runs in the same
// drain and is counted: one item that posts another gives 2.
std::size_t FakeShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t FakeShell::posted_count() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

// Only tells the handler; the window's stored state stays as it is and the label is not checked.
void FakeShell::deliver_window_event(std::string_view label, WindowEventKind kind) {
  auto h = handlers();
  if (h.on_window_event) h.on_window_event(WindowEvent{std::string(label), kind});
}

void FakeShell::deliver_tray_event(const TrayEvent& event) {
  auto h = handlers();
  if (h.on_tray_event) h.on_tray_event(event);
}

// Builds a left click at the moment of release, not of press.
void FakeShell::click_tray(Rect icon, bool physical) {
  TrayEvent event;
  event.kind = TrayEventKind::click;
  event.button = MouseButton::left;
  event.state = ButtonState::released;
  event.icon = icon;
  event.physical = physical;
  deliver_tray_event(event);
}

void FakeShell::click_menu(std::string_view item_id) {
  auto h = handlers();
  if (h.on_menu_event) h.on_menu_event(item_id);
}

// Without a handler nothing is prevented. An exit_requested that goes through sets the exit code
// only if there is none: after request_exit(3) it stays 3, otherwise it becomes the event's code
// or 0.
bool FakeShell::deliver_run_event(const RunEvent& event) {
  auto h = handlers();
  bool prevented = h.on_run_event ? h.on_run_event(event) : false;
  if (event.kind == RunEventKind::exit_requested && !prevented) {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = event.code.value_or(0);
  }
  return prevented;
}

// An exit asked for by something other than the program, told whether any existing window is
// visible. The lock is released first, because delivering the event takes it again.
bool FakeShell::request_exit_from_outside() {
  bool any_visible = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_) any_visible = any_visible || (w.exists && w.visible);
  }
  return deliver_run_event(RunEvent{RunEventKind::exit_requested, std::nullopt, any_visible});
}

void FakeShell::launch_second_instance(std::vector<std::string> args, std::string cwd) {
  auto h = handlers();
  if (h.on_second_instance) h.on_second_instance(std::move(args), std::move(cwd));
}

// Takes a page's call through argument check, classification and then refusal, shell operation or
// command handler. The returned PageCall may still be unanswered, since a handler can keep the
// reply and use it later.
FakeShell::PageCall FakeShell::invoke(std::string_view name, std::string args_json, std::string_view window) {
  PageCall call;
  auto state = call.state_;
  // The reply holds the state itself, so it may be called after this function has returned. The
  // first answer stays; later ones only raise `replies`, which lets a test notice a double reply.
  CommandReply reply = [state](CommandAnswer answer) {
    std::lock_guard lock(state->mutex);
    ++state->replies;
    if (!state->answer) state->answer = std::move(answer);
    state->cv.notify_all();
  };
  // Arguments are checked before the name, so a refused name with bad arguments gets the argument
  // error.
  if (auto checked = check_call_args(args_json); !checked) {
    reply(fail(checked.error().text));
    return call;
  }
  switch (classify_page_call(name)) {
    case PageCallKind::refused:
      reply(fail(refusal_text(name)));
      return call;
    case PageCallKind::shell_operation: {
      Status done;
      // hide_window and window_op take mutex_ themselves, so only the emit branch locks it here.
      // That branch leaves `done` as a success, answered with "null".
      if (name == kOpHideWindow) {
        done = hide_window(window);
      } else if (name == kOpStartDragging) {
        done = window_op("drag", window, [](Window& w) { ++w.dragged; });
      } else if (name == kOpEmit || name == kOpEmitTo) {
        // The page's own event: recorded as it came; the test reads the JSON arguments.
        std::lock_guard lock(mutex_);
        // The label kept for kOpEmitTo is that of the calling window.
        page_emitted_.push_back(Emitted{name == kOpEmitTo ? std::optional<std::string>(std::string(window))
                                                          : std::nullopt,
                                        std::string(name), args_json});
      }
      if (done) {
        reply(std::string("null"));
      } else {
        reply(fail(done.error().text));
      }
      return call;
    }
    case PageCallKind::command:
      break;
  }
  CommandCall command{std::string(name), std::move(args_json), std::string(window)};
  auto h = handlers();
  {
    std::lock_guard lock(mutex_);
    // Recorded before delivery and even without a handler, so a test sees each call that got past
    // the checks. A copy is kept because the command is moved into the handler below.
    commands_delivered_.push_back(command);
  }
  if (h.on_command) {
    h.on_command(std::move(command), std::move(reply));
  } else {
    reply(fail(refusal_text(name)));
  }
  return call;
}

std::vector<FakeShell::Emitted> FakeShell::page_emitted() const {
  std::lock_guard lock(mutex_);
  return page_emitted_;
}

std::vector<CommandCall> FakeShell::commands_delivered() const {
  std::lock_guard lock(mutex_);
  return commands_delivered_;
}

}  // namespace ov::shell
