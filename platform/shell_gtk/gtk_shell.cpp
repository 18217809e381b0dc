// Threads. `run` makes its calling thread the main thread and owns GTK, WebKit and the tray
// there; every ShellHandlers callback runs on it.
//   Any thread: post, run_on_main, emit, emit_to, on_main_thread, request_exit (posted),
//     open_url, the login item (a file), set_program_file (both under a lock of their own),
//     and the reply of a command.
//   Xlib's I/O error handler, on any thread (display_loss.h): display_loss_met only.
//   Main thread: everything else. Window operations and tray setters called from another
//     thread are posted to it and answer success; window questions and the monitors answer an
//     error or none there; an alert answers an error. Before `run`, the first alert makes its
//     thread the main thread (the start-up offer comes before the loop).
//
// The main window: client-side decorations with an empty title bar, so the page fills the
// whole window; the window buttons sit on transparent GtkHeaderBars laid over the page's top
// corners (a GtkOverlay), where the desktop's "gtk-decoration-layout" puts them, mirrored while
// the pages read right to left; the page keeps its 30-pixel drag strip clear for them.
// The flyout: undecorated, kept above, out of the taskbar and pager, not resizable.
//
// Both web views share one web process: the flyout's view is created as a related view of the
// main one. Neither uses accelerated compositing: see create_window.
#include "shell_gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "login_item/autostart_entry.h"
#include "process/program_restart.h"
#include "shell/page_access.h"
#include "shell/page_message.h"
#include "shell/reload_backoff.h"
#include "shell_gtk/display_loss.h"
#include "shell_gtk/page_script.h"
#include "shell_gtk/url_opener.h"
#include "tray_sni/sni_tray.h"

namespace ov::shell::gtk {
namespace {

using Json = nlohmann::json;

// Work queued on the default main context at normal priority (an idle source would wait
// behind every redraw).
void post_to_main_context(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

std::string ok_envelope(const std::string& json_text) {
  if (!Json::accept(json_text)) return R"({"err":"the command answered with invalid JSON"})";
  return "{\"ok\":" + json_text + "}";
}

std::string error_envelope(const std::string& text) {
  return Json{{"err", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// One page call waiting for its answer. The answer may come from any thread; WebKit is told on
// the main thread. A call the program never answers is answered with an error when the last
// copy of its reply function goes away.
//
// While the call waits, nothing of JavaScript is held. WebKit reads a page's messages into a
// script context of its own in this process and lets that context go, with its virtual machine,
// once it has been idle for ten seconds; the next message or result gets a new one, and a reply's
// value must be made in the one in use. A call that held the context it came in across a longer
// wait answered in a machine WebKit had let go and then ended that machine itself, beside
// WebKit's new one: answers of calls held for minutes, coming in a burst, brought
// JavaScriptCore's heap down. So only weak references wait: while WebKit still keeps the
// message's context it is the one in use and the answer is made there at once; once it is gone,
// the answer is made in the context of a value WebKit reads back from the page right then.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view)
      : target_(std::make_shared<Target>(reply, jsc_value_get_context(message), view)) {}
  ~ReplySlot() { answer(error_envelope("the command gave no answer")); }

  void answer(std::string envelope) {
    if (done_.exchange(true)) return;
    post_to_main_context([target = target_, envelope = std::move(envelope)] { give(target, envelope); });
  }

 private:
  struct Target {
    Target(WebKitScriptMessageReply* message_reply, JSCContext* context, WebKitWebView* view)
        : reply(webkit_script_message_reply_ref(message_reply)) {
      g_weak_ref_init(&message_context, context);
      g_weak_ref_init(&page, view);
    }
    ~Target() {
      g_weak_ref_clear(&message_context);
      g_weak_ref_clear(&page);
      webkit_script_message_reply_unref(reply);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    void return_text(JSCContext* context, const std::string& envelope) const {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }

    WebKitScriptMessageReply* reply;
    GWeakRef message_context;
    GWeakRef page;
  };
  using HeldAnswer = std::pair<std::shared_ptr<Target>, std::string>;

  // On the main thread.
  static void give(const std::shared_ptr<Target>& target, const std::string& envelope) {
    if (auto* context = static_cast<JSCContext*>(g_weak_ref_get(&target->message_context))) {
      target->return_text(context, envelope);
      g_object_unref(context);
      return;
    }
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&target->page));
    if (!view) {
      webkit_script_message_reply_return_error_message(target->reply, "the page is gone");
      return;
    }
    static constexpr std::string_view kNothing = "return null;";
    webkit_web_view_call_async_javascript_function(
        view, kNothing.data(), static_cast<gssize>(kNothing.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<HeldAnswer> held(static_cast<HeldAnswer*>(data));
          const auto& [waiting, text] = *held;
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            waiting->return_text(jsc_value_get_context(value), text);
            g_object_unref(value);
          } else {
            webkit_script_message_reply_return_error_message(waiting->reply, error ? error->message : "no page");
          }
          if (error) g_error_free(error);
        },
        new HeldAnswer(target, envelope));
    g_object_unref(view);
  }

  std::shared_ptr<Target> target_;
  std::atomic<bool> done_{false};
};

// The call a page posted: its text, refused by its length before the text is copied out of
// JavaScript (a string's length counts UTF-16 units, never more than its UTF-8 bytes).
Result<PageMessage> read_message_value(JSCValue* value) {
  if (!jsc_value_is_string(value)) return fail(call_shape_text());
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double units = length ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  if (units > static_cast<double>(kMaxCallBytes)) return fail(call_too_large_text());
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  const std::string_view text(data ? data : "", data ? size : 0);
  // A lone surrogate cannot be written in UTF-8: the copy ends where it stands, and the cut
  // text would be refused for something it does not say.
  if (const std::size_t copied = utf16_length(text); static_cast<double>(copied) < units) {
    if (bytes) g_bytes_unref(bytes);
    JSCValue* unit = jsc_value_object_invoke_method(value, "charCodeAt", G_TYPE_UINT, static_cast<guint>(copied),
                                                    G_TYPE_NONE);
    const auto code = unit ? static_cast<std::uint32_t>(jsc_value_to_int32(unit)) : 0;
    if (unit) g_object_unref(unit);
    return fail(lone_surrogate_text(code, copied));
  }
  auto message = read_page_message(text);
  if (bytes) g_bytes_unref(bytes);
  return message;
}

struct Press {
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
  bool known = false;
};

}  // namespace

struct ShellWindow {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  std::string page;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool load_started = false;
  bool loaded = false;
  bool minimized = false;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  Press press;
  std::vector<std::pair<std::string, std::string>> waiting_events;
};

struct GtkShell::Impl {
  GtkShellOptions options;
  mutable std::mutex program_mutex;  // guards options.executable, which set_program_file changes
  ShellHandlers handlers;
  std::atomic<std::thread::id> main_thread{};
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  GMainLoop* loop = nullptr;
  std::optional<int> exit_code;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<tray::SniTray> tray;
  std::vector<guint> sources;
  int pages_loaded = 0;
  // Once an exit or a restart has begun no web process is launched: a restart ends the
  // program's helpers, and WebKit aborts the whole program when a process it is launching
  // ends before it has reported in.
  bool closing = false;
  bool reload_pending = false;
  ReloadBackoff reload_backoff;
  ActivationPolicy policy = ActivationPolicy::regular;
  // Once the X server is gone the loop never turns again: the program's own exit arrives
  // through `display_exit` instead.
  std::atomic<bool> display_gone{false};
  std::atomic<bool> display_loss_handled{false};
  std::mutex display_exit_mutex;
  std::condition_variable display_exit_changed;
  std::optional<int> display_exit;
  unsigned display_watch = 0;
  // What run_on_main's callers wait on: their jobs, and the display's loss. Shared with the
  // jobs, which may be dropped after the shell is gone.
  struct MainWaits {
    std::mutex mutex;
    std::condition_variable changed;
  };
  std::shared_ptr<MainWaits> main_waits = std::make_shared<MainWaits>();

  bool on_main() const { return std::this_thread::get_id() == main_thread.load(); }

  void post(std::function<void()> work) {
    if (stopped) return;
    post_to_main_context([alive = alive, work = std::move(work)] {
      if (*alive) work();
    });
  }

  ShellWindow* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void quit(int code) {
    closing = true;
    if (!exit_code) exit_code = code;
    if (loop) g_main_loop_quit(loop);
  }

  bool any_visible() const {
    for (const auto& [label, w] : windows) {
      if (gtk_widget_get_visible(w->window)) return true;
    }
    return false;
  }

  void exit_request_from_outside() {
    RunEvent event{RunEventKind::exit_requested, std::nullopt, any_visible()};
    bool prevented = handlers.on_run_event && handlers.on_run_event(event);
    if (!prevented) quit(0);
  }

  void exit_without_display(int code) {
    std::lock_guard lock(display_exit_mutex);
    if (!display_exit) display_exit = code;
    display_exit_changed.notify_all();
  }

  // Any thread, inside Xlib (display_loss.h), every time a thread meets the loss. Off the main
  // thread only atomics and wake-ups: the main thread is asked for a round trip, which makes it
  // meet the loss itself and run the rest there.
  void display_loss_met() {
    if (on_main()) {
      display_lost();
      return;
    }
    note_display_gone();
    post([] { gdk_display_sync(gdk_display_get_default()); });
  }

  void note_display_gone() {
    display_gone = true;
    { std::lock_guard lock(main_waits->mutex); }
    main_waits->changed.notify_all();
  }

  // On the main thread, inside Xlib, which ends the process as soon as this returns. The
  // program is asked to end as by a signal, and its quit (goodbyes to the phones) runs on its
  // own threads; this waits for the exit that ends it, for a bounded time. Met again from
  // within (the program's handlers touch the display too), it returns and Xlib's caller waits.
  void display_lost() {
    if (display_loss_handled.exchange(true)) return;
    std::cerr << "[shell] the display went away: quitting" << std::endl;
    note_display_gone();
    exit_request_from_outside();
    if (exit_code) exit_without_display(*exit_code);
    std::unique_lock lock(display_exit_mutex);
    display_exit_changed.wait_for(lock, std::chrono::seconds(10), [this] { return display_exit.has_value(); });
    const int code = display_exit.value_or(1);
    ::_exit(code == kRestartCode ? 0 : code);
  }

  void deliver(ShellWindow& w, const std::string& event, const std::string& payload_json) {
    if (!w.loaded) {
      w.waiting_events.emplace_back(event, payload_json);
      return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "event", g_variant_new_string(valid_utf8(event).c_str()));
    g_variant_dict_insert_value(&args, "payload", g_variant_new_string(valid_utf8(payload_json).c_str()));
    auto body = deliver_function_body();
    webkit_web_view_call_async_javascript_function(w.view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_dict_end(&args), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }

  void deliver_all(const std::string& event, const std::string& payload_json) {
    for (auto& [label, w] : windows) deliver(*w, event, payload_json);
  }

  void page_loaded(ShellWindow& w) {
    if (w.loaded) return;
    w.loaded = true;
    for (auto& [event, payload] : std::exchange(w.waiting_events, {})) deliver(w, event, payload);
    if (++pages_loaded == 2 && options.on_pages_loaded) options.on_pages_loaded();
  }

  // A page whose web process ended (a crash, the kernel's out-of-memory killer) shows its last
  // picture and answers nothing: it is loaded again, and draws from the view as it does at
  // start-up. Both views share one process, so both usually end together; the loads start once
  // both have been told, the main page first, as at start-up. One reload at a time: an end
  // while one waits is taken up by it. A process that keeps dying waits longer before each
  // launch (reload_backoff.h).
  void web_process_ended(ShellWindow& w) {
    w.loaded = false;
    w.load_started = false;
    if (reload_pending || closing) return;
    reload_pending = true;
    const auto wait = reload_backoff.ended(ReloadBackoff::Clock::now());
    if (wait.count() > 0) {
      std::cerr << "[shell] the web process keeps ending: loading the pages again in " << wait.count() << " ms\n";
    }
    auto* work = new std::function<void()>([this, alive = alive] {
      if (!*alive) return;
      reload_pending = false;
      if (closing) return;
      // The web process also ends when the display goes away. A round trip to the server first:
      // a lost display then ends the program in order (the display-loss path, which does not
      // return) instead of starting web processes that cannot open it.
      gdk_display_sync(gdk_display_get_default());
      auto* main = find(kMainWindow);
      auto* flyout = find(kFlyoutWindow);
      if (main && !main->load_started) {
        load_page(*main);  // the flyout follows once the main page has its process
      } else if (flyout) {
        load_page(*flyout);
      }
    });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // The program's restart, on the main thread once its loop has ended, so that nothing of
  // WebKit runs any more while the helpers end. The windows' web processes end through WebKit
  // first (it then launches no other: `closing` is set), then every other child of the process
  // (WebKit's network process, a system tool still running) is ended and reaped, so that the
  // new program finds no child of the old one, not even a zombie. Programs started for the
  // person are not children (process_runner.h) and live on.
  //
  // It starts `options.executable`, the program file in the program folder as this process
  // was started from it (or where start-up put the folder back), never /proc/self/exe: after
  // an update that names the replaced file, while the path names the installed program.
  //
  // The single-instance socket is released last, just before the exec: a launch meanwhile is
  // handed to this process (and shows the restarted program's window), rather than becoming a
  // second copy while this one still holds the link's ports.
  [[noreturn]] void restart() {
    closing = true;
    for (auto& [label, w] : windows) webkit_web_view_terminate_web_process(w->view);
    std::vector<std::string> args = options.argv;
    const std::string program = program_file();
    if (args.empty()) args.push_back(program);
    // The single instance goes last, once the children have ended: a launch until then still
    // finds this process.
    start_in_place(program, std::move(args), std::chrono::seconds(2), [this] { instance.reset(); });
  }

  std::string program_file() const {
    std::lock_guard lock(program_mutex);
    return options.executable;
  }

  void start_dragging(ShellWindow& w) {
    if (!w.press.known) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.press.button),
                               static_cast<gint>(w.press.x_root), static_cast<gint>(w.press.y_root), w.press.time);
  }

  void page_call(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* webkit_reply);
  void shell_operation(ShellWindow& w, std::string_view name, const Json& args, ReplySlot& reply);
  void create_windows();
  void load_page(ShellWindow& w);
  ShellWindow& create_window(std::string_view label, std::string page, WebKitWebView* related);
  void start_tray();
  void start_single_instance_watch();
  void add_window_buttons(GtkWidget* overlay);
  void lay_out_window_buttons();
  void desktop_changed(const std::function<void(Desktop&)>& change);

  // What desktop() answers, read on any thread; the window buttons' two bars over the main
  // page's top corners, and whether the pages read right to left.
  mutable std::mutex desktop_mutex;
  Desktop desktop;
  GtkWidget* buttons_left = nullptr;
  GtkWidget* buttons_right = nullptr;
  bool right_to_left = false;
  gulong layout_watch = 0;  // on the process's GtkSettings, which outlive the shell
  std::vector<gulong> theme_watches;  // the same, for the tray's redraw on a change of theme
};

namespace {

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* impl = static_cast<const GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_page_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not a page of this program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = pages::serve(*impl->options.pages, path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(served->body.size());
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  if (served->html) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(impl->options.pages->policy).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->impl->page_call(*w, value, reply);
  return TRUE;
}

// The page's load event has fired: its scripts have run and listen for events.
void on_page_loaded_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri && is_page_uri(uri)) w->impl->page_loaded(*w);
}

// Only the program's own pages are shown; an outside address the user clicked opens in the
// browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && is_web_address(address)) {
    w->impl->post([impl = w->impl, address] {
      auto runner = impl->options.runner;
      if (runner) (void)open_web_address(*runner, address);
    });
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED && w->label == kMainWindow) {
    if (auto* flyout = w->impl->find(kFlyoutWindow)) w->impl->load_page(*flyout);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  std::cerr << "[shell] " << w->label << ": " << (uri ? uri : "") << " did not load: " << error->message << "\n";
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the restart ends it
  std::cerr << "[shell] " << w->label << ": the web process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") << "), loading the page again\n";
  w->impl->web_process_ended(*w);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->press = Press{event->button, event->x_root, event->y_root, event->time, true};
  return FALSE;
}

void window_event(ShellWindow& w, WindowEventKind kind) {
  if (w.impl->handlers.on_window_event) w.impl->handlers.on_window_event(WindowEvent{w.label, kind});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window stays: the program decides (it hides it).
  window_event(*static_cast<ShellWindow*>(data), WindowEventKind::close_requested);
  return TRUE;
}

// The keys of every GTK program: Ctrl+W closes the settings window (as its close button does)
// and Ctrl+Q quits, from either window, before the page sees them.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_q) {
    w->impl->exit_request_from_outside();
    return TRUE;
  }
  if (key == GDK_KEY_w && w->label == kMainWindow) {
    window_event(*w, WindowEventKind::close_requested);
    return TRUE;
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  window_event(*static_cast<ShellWindow*>(data), WindowEventKind::focus_gained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  window_event(*static_cast<ShellWindow*>(data), WindowEventKind::focus_lost);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  bool resized = event->width != w->width || event->height != w->height;
  bool moved = event->x != w->x || event->y != w->y;
  w->width = event->width;
  w->height = event->height;
  w->x = event->x;
  w->y = event->y;
  if (resized) window_event(*w, WindowEventKind::resized);
  if (moved) window_event(*w, WindowEventKind::moved);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Minimising is a change of size as far as the program is concerned: it checks visibility.
    window_event(*w, WindowEventKind::resized);
  }
  return FALSE;
}

std::optional<Rect> monitor_rect(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  double s = gdk_monitor_get_scale_factor(monitor);
  return Rect{g.x * s, g.y * s, g.width * s, g.height * s};
}

std::string self_executable() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// The buttons fit the page's 30-pixel top strip: 20-pixel buttons 8 pixels from the window's
// side and 5 from its top, clear of the page's text below the strip.
// The flyout has one size, the one its page asks for. Not through `gtk_window_set_resizable`:
// a window that cannot be resized takes its content's natural size, and a web view's is the
// page's, which fills whatever the window was, so it never shrinks. Equal minimum and maximum
// sizes keep the size fixed for the user and let `gtk_window_resize` change it.
void fix_window_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window, width, height);
}

constexpr const char* kButtonsCss =
    "headerbar.orvanel-window-buttons { background: none; border: none; box-shadow: none;"
    " min-height: 0; padding: 5px 8px; margin: 0; }"
    " headerbar.orvanel-window-buttons button.titlebutton { min-width: 16px; min-height: 16px;"
    " padding: 2px; margin: 0; }";

}  // namespace

void GtkShell::Impl::page_call(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  auto reply = std::make_shared<ReplySlot>(webkit_reply, value, w.view);
  // Only the program's own page in its own window may call.
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_page_uri(uri)) {
    reply->answer(error_envelope("calls are only taken from the program's own pages"));
    return;
  }
  auto message = read_message_value(value);
  if (!message) {
    reply->answer(error_envelope(message.error().text));
    return;
  }
  const std::string& name = message->name;
  switch (classify_page_call(name)) {
    case PageCallKind::refused:
      reply->answer(error_envelope(refusal_text(name)));
      return;
    case PageCallKind::shell_operation:
      shell_operation(w, name, Json::parse(message->args_json, nullptr, false), *reply);
      return;
    case PageCallKind::command:
      break;
  }
  if (!handlers.on_command) {
    reply->answer(error_envelope(refusal_text(name)));
    return;
  }
  CommandCall call{name, std::move(message->args_json), w.label};
  handlers.on_command(std::move(call), [reply](CommandAnswer answer) {
    reply->answer(answer ? ok_envelope(answer.value()) : error_envelope(answer.error().text));
  });
}

void GtkShell::Impl::shell_operation(ShellWindow& w, std::string_view name, const Json& args, ReplySlot& reply) {
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  std::string payload = args.contains("payload") ? args["payload"].dump(-1, ' ', false, Json::error_handler_t::replace)
                                                 : "null";
  if (name == kOpEmit || name == kOpEmitTo) {
    auto event = text_arg("event");
    auto target = text_arg("target");
    if (!event || (name == kOpEmitTo && !target)) {
      reply.answer(error_envelope(std::string(name) + " needs an event name"));
      return;
    }
    if (name == kOpEmit) {
      deliver_all(*event, payload);
    } else if (auto* to = find(*target)) {
      deliver(*to, *event, payload);
    }
  } else if (name == kOpHideWindow) {
    gtk_widget_hide(w.window);
  } else if (name == kOpStartDragging) {
    start_dragging(w);
  }
  // listen and unlisten keep their handlers in the page; nothing to do here.
  reply.answer(ok_envelope("null"));
}

ShellWindow& GtkShell::Impl::create_window(std::string_view label, std::string page, WebKitWebView* related) {
  auto w = std::make_unique<ShellWindow>();
  w->impl = this;
  w->label = std::string(label);
  w->page = std::move(page);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(page_script());
  if (!options.extra_page_script.empty()) script += "\n" + options.extra_page_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kMessageHandler).c_str(),
                                                                         nullptr);
  std::string loaded_signal = "script-message-received::" + std::string(kLoadedHandler);
  g_signal_connect(content, loaded_signal.c_str(), G_CALLBACK(on_page_loaded_message), w.get());
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(kLoadedHandler).c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The pages are painted in the web process and handed over as one picture a window. With
  // accelerated compositing WebKit keeps tiles and GL caches for every layer (each scrolling
  // pane, each dialog), in main memory where the GL is software (no GPU, a virtual display):
  // some 70 MB for the two windows, 10 MB more once the Add dialog has opened, and a GL
  // start-up at every launch. Nothing on these pages moves enough to need it. Set before the
  // view exists: a settings change before the first load can leave a related view's page
  // never loading.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, "settings", settings, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  w->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  // The main page starts at once: its web process starts up while the windows are built.
  if (!related) load_page(*w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, "Orvanel");
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  gtk_widget_show(GTK_WIDGET(view));

  if (label == kMainWindow) {
    gtk_window_set_default_size(window, 820, 640);
    GdkGeometry hints{};
    hints.min_width = 720;
    hints.min_height = 540;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // An empty title bar: client-side decorations with no bar, the page fills the window.
    gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    add_window_buttons(overlay);
    gtk_widget_show(overlay);
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    fix_window_size(window, 300, 260);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
  gtk_widget_realize(w->window);
  auto& stored = *w;
  windows.emplace(std::string(label), std::move(w));
  return stored;
}

void GtkShell::Impl::create_windows() {
  if (options.ephemeral_storage) {
    context = webkit_web_context_new_ephemeral();
  } else {
    std::string base = options.storage_folder;
    std::string data = base.empty() ? std::string(g_get_user_data_dir()) + "/app.orvanel.desktop/web" : base + "/data";
    std::string cache = base.empty() ? std::string(g_get_user_cache_dir()) + "/app.orvanel.desktop/web" : base + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_file, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(kPageScheme).c_str());

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kButtonsCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The flyout's page starts once the main page has its web process (its load has started):
  // started together, the related view's load now and then never began.
  auto& main = create_window(kMainWindow, "/index.html", nullptr);
  create_window(kFlyoutWindow, "/flyout.html", main.view);
}

void GtkShell::Impl::load_page(ShellWindow& w) {
  if (w.load_started) return;
  w.load_started = true;
  webkit_web_view_load_uri(w.view, (std::string(kPageOrigin) + w.page).c_str());
}

void GtkShell::Impl::start_tray() {
  if (!options.tray) return;
  tray::SniTrayOptions tray_options;
  tray_options.bus_address = options.tray_bus_address;
  tray_options.on_activate = [this](int x, int y) {
    if (!handlers.on_tray_event) return;
    TrayEvent event;
    event.kind = TrayEventKind::click;
    event.button = MouseButton::left;
    event.state = ButtonState::released;
    // The panels (GTK's and Qt's alike) give the point in their own toolkit's units, which at
    // GDK_SCALE=2 are half the screen's pixels.
    event.icon = Rect{static_cast<double>(x), static_cast<double>(y), 0, 0};
    event.physical = false;
    handlers.on_tray_event(event);
  };
  tray_options.on_menu = [this](std::string_view id) {
    if (handlers.on_menu_event) handlers.on_menu_event(id);
  };
  tray_options.on_host_changed = [this](bool present) {
    desktop_changed([present](Desktop& d) { d.tray_host = present; });
  };
  auto started = tray::SniTray::start(std::move(tray_options));
  if (started) {
    tray = std::move(*started);
    tray->set_right_to_left(right_to_left);
    // A change of theme (light to dark) is followed at once, also by panels that keep the
    // picture they drew until the item says it changed.
    GtkSettings* settings = gtk_settings_get_default();
    for (const char* signal : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
      theme_watches.push_back(g_signal_connect_swapped(settings, signal, G_CALLBACK(+[](GtkShell::Impl* impl) {
                                                         if (impl->tray) impl->tray->redraw_icon();
                                                       }),
                                                       this));
    }
  } else {
    std::cerr << "[shell] no tray icon: " << started.error().text << "\n";
    // Without a session bus nothing can show the icon.
    std::lock_guard lock(desktop_mutex);
    desktop.tray_host = false;
  }
}

void GtkShell::Impl::desktop_changed(const std::function<void(Desktop&)>& change) {
  {
    std::lock_guard lock(desktop_mutex);
    Desktop before = desktop;
    change(desktop);
    if (desktop == before) return;
  }
  if (handlers.on_desktop_changed) handlers.on_desktop_changed();
}

// Two bars, one for each top corner; each shows only its side's buttons.
void GtkShell::Impl::add_window_buttons(GtkWidget* overlay) {
  for (auto* bar : {&buttons_left, &buttons_right}) {
    GtkWidget* buttons = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
    g_object_set(buttons, "spacing", 0, nullptr);
    // No title: its label would make the bar taller than the strip and push the buttons down.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "orvanel-window-buttons");
    // The layout given to each bar is already as it shows: GTK must not mirror it again.
    gtk_widget_set_direction(buttons, GTK_TEXT_DIR_LTR);
    gtk_widget_set_halign(buttons, bar == &buttons_left ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_valign(buttons, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
    *bar = buttons;
  }
  GtkSettings* settings = gtk_settings_get_default();
  layout_watch = g_signal_connect_swapped(settings, "notify::gtk-decoration-layout",
                           G_CALLBACK(+[](GtkShell::Impl* impl) { impl->lay_out_window_buttons(); }), this);
  lay_out_window_buttons();
}

// Reads the desktop's layout and puts each button where it says.
void GtkShell::Impl::lay_out_window_buttons() {
  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  const WindowButtons buttons = parse_decoration_layout(layout ? layout : "");
  g_free(layout);
  const WindowButtons shown = physical_layout(buttons, right_to_left);
  const std::pair<GtkWidget*, std::vector<std::string>> sides[] = {{buttons_left, shown.start},
                                                                   {buttons_right, shown.end}};
  for (const auto& [bar, names] : sides) {
    if (!bar) continue;
    // The bar builds the box of its buttons anew at each layout and at each change of the
    // window's state, and that box takes GTK's default direction: under a right-to-left locale
    // (LANGUAGE=ar) it lays the buttons out mirrored once more, so it is given them reversed.
    std::vector<std::string> order = names;
    if (gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL) std::reverse(order.begin(), order.end());
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar),
                                         decoration_layout_text(WindowButtons{order, {}}).c_str());
    gtk_widget_set_visible(bar, !names.empty());
  }
  // Laid out now, not at the next frame: a click that follows finds the buttons where they are.
  if (buttons_left && gtk_widget_is_toplevel(gtk_widget_get_toplevel(buttons_left)))
    gtk_container_check_resize(GTK_CONTAINER(gtk_widget_get_toplevel(buttons_left)));
  desktop_changed([&buttons](Desktop& d) { d.window_buttons = buttons; });
}

void GtkShell::Impl::start_single_instance_watch() {
  if (!instance) return;
  sources.push_back(g_unix_fd_add(
      instance->fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* impl = static_cast<GtkShell::Impl*>(data);
        for (auto& launch : impl->instance->serve()) {
          if (impl->handlers.on_second_instance)
            impl->handlers.on_second_instance(std::move(launch.args), std::move(launch.cwd));
        }
        return G_SOURCE_CONTINUE;
      },
      this));
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.runner) impl_->options.runner = std::make_shared<LinuxProcessRunner>();
  if (impl_->options.executable.empty()) impl_->options.executable = self_executable();
}

GtkShell::~GtkShell() {
  stop_watching_display_loss(impl_->display_watch);
  *impl_->alive = false;
  if (impl_->layout_watch) g_signal_handler_disconnect(gtk_settings_get_default(), impl_->layout_watch);
  for (gulong watch : impl_->theme_watches) g_signal_handler_disconnect(gtk_settings_get_default(), watch);
  for (guint id : impl_->sources) g_source_remove(id);
  impl_->tray.reset();
  for (auto& [label, w] : impl_->windows) gtk_widget_destroy(w->window);
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

// The windows' icon (taskbar, window switcher) is the application picture the pages show.
static void set_default_window_icon(const pages::PageSet& pages) {
  auto icon = pages::serve(pages, "/icon.png");
  if (!icon || icon->path != "/icon.png") return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const auto* bytes = reinterpret_cast<const guchar*>(icon->body.data());
  if (gdk_pixbuf_loader_write(loader, bytes, icon->body.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(picture);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

int GtkShell::run(ShellHandlers handlers) {
  auto& impl = *impl_;
  impl.main_thread = std::this_thread::get_id();
  impl.handlers = std::move(handlers);
  if (!impl.options.pages) {
    std::cerr << "[shell] no page files\n";
    return 1;
  }
  if (impl.options.single_instance) {
    char* cwd = g_get_current_dir();
    auto outcome = SingleInstance::acquire(impl.options.single_instance_options, impl.options.argv, cwd);
    g_free(cwd);
    if (!outcome) {
      std::cerr << "[shell] single instance: " << outcome.error().text << "\n";
      return 1;
    }
    if (outcome->handed_over) return 0;
    impl.instance = std::move(outcome->primary);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "[shell] cannot open the display\n";
    return 1;
  }
  impl.loop = g_main_loop_new(nullptr, FALSE);
  set_default_window_icon(*impl.options.pages);
  impl.create_windows();
  impl.start_tray();
  impl.start_single_instance_watch();
  impl.display_watch = watch_display_loss([&impl] { impl.display_loss_met(); });
  // SIGHUP: the session that started the program ends (a logout); it quits as for SIGTERM.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    impl.sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<GtkShell::Impl*>(data)->exit_request_from_outside();
          return G_SOURCE_CONTINUE;
        },
        &impl));
  }
  impl.post([&impl] {
    // An exit decided before the loop turned (a signal at start-up) runs no setup.
    if (impl.exit_code) return;
    if (impl.handlers.on_run_event) {
      (void)impl.handlers.on_run_event(RunEvent{RunEventKind::ready, std::nullopt, impl.any_visible()});
    }
  });
  impl.running = true;
  if (!impl.exit_code) g_main_loop_run(impl.loop);
  impl.running = false;
  impl.stopped = true;
  // Work posted before the end still runs, so that no thread waits on it for ever.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

  const int code = impl.exit_code.value_or(0);
  if (code == kRestartCode) impl.restart();
  return code;
}

void GtkShell::post(std::function<void()> work) { impl_->post(std::move(work)); }

bool GtkShell::run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  // Once the display is gone the main thread sits in Xlib's error handler until the process
  // ends and never takes the job: the loss wakes the wait, which gives up on a job the main
  // thread has not begun; the job, should it ever run, finds itself abandoned and leaves the
  // caller's state alone. A job that the loop drops (it has ended) ends the wait as well.
  struct Job {
    std::shared_ptr<Impl::MainWaits> waits;
    bool begun = false;
    bool abandoned = false;
    bool ran = false;
    bool finished = false;
  };
  struct Finish {
    explicit Finish(std::shared_ptr<Job> j) : job(std::move(j)) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    std::shared_ptr<Job> job;
    ~Finish() {
      { std::lock_guard lock(job->waits->mutex); job->finished = true; }
      job->waits->changed.notify_all();
    }
  };
  auto waits = impl_->main_waits;
  auto job = std::make_shared<Job>(Job{waits});
  impl_->post([work = std::move(work), finish = std::make_shared<Finish>(job)] {
    Job& j = *finish->job;
    {
      std::lock_guard lock(j.waits->mutex);
      if (j.abandoned) return;
      j.begun = true;
    }
    work();
    std::lock_guard lock(j.waits->mutex);
    j.ran = true;
  });
  std::unique_lock lock(waits->mutex);
  waits->changed.wait(lock, [&] { return job->finished || (impl_->display_gone && !job->begun); });
  if (!job->finished) {
    job->abandoned = true;
    return false;
  }
  return job->ran;
}

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::request_exit(std::optional<int> code) {
  if (impl_->display_gone) {
    if (code) impl_->exit_without_display(*code);
    return;
  }
  if (!on_main_thread()) {
    post([this, code] { request_exit(code); });
    return;
  }
  if (code) {
    impl_->quit(*code);
  } else {
    impl_->exit_request_from_outside();
  }
}

bool GtkShell::window_exists(std::string_view label) const { return impl_->find(label) != nullptr; }

#define OV_MAIN_WINDOW(label, call_again)                                  \
  if (!on_main_thread()) {                                                 \
    post([=, this, l = std::string(label)] { (void)call_again; });            \
    return {};                                                             \
  }                                                                        \
  auto* w = impl_->find(label);                                            \
  if (!w) return fail("no window " + std::string(label));

Status GtkShell::show_window(std::string_view label) {
  OV_MAIN_WINDOW(label, show_window(l));
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::hide_window(std::string_view label) {
  OV_MAIN_WINDOW(label, hide_window(l));
  gtk_widget_hide(w->window);
  return {};
}

Status GtkShell::focus_window(std::string_view label) {
  OV_MAIN_WINDOW(label, focus_window(l));
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return {};
}

Status GtkShell::unminimize_window(std::string_view label) {
  OV_MAIN_WINDOW(label, unminimize_window(l));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  w->minimized = false;
  return {};
}

Status GtkShell::minimize_window(std::string_view label) {
  OV_MAIN_WINDOW(label, minimize_window(l));
  // Asked before the window maps, the window manager maps it minimised.
  gtk_window_iconify(GTK_WINDOW(w->window));
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::set_window_size(std::string_view label, double width, double height) {
  OV_MAIN_WINDOW(label, set_window_size(l, width, height));
  int wi = static_cast<int>(width + 0.5), he = static_cast<int>(height + 0.5);
  if (wi <= 0 || he <= 0) return fail("a window size must be positive");
  if (label == kFlyoutWindow) fix_window_size(GTK_WINDOW(w->window), wi, he);
  gtk_window_resize(GTK_WINDOW(w->window), wi, he);
  return {};
}

Status GtkShell::set_window_position(std::string_view label, std::int64_t x, std::int64_t y) {
  OV_MAIN_WINDOW(label, set_window_position(l, x, y));
  double scale = gtk_widget_get_scale_factor(w->window);
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(static_cast<double>(x) / scale),
                  static_cast<int>(static_cast<double>(y) / scale));
  return {};
}

#undef OV_MAIN_WINDOW

Result<bool> GtkShell::window_visible(std::string_view label) const {
  if (!on_main_thread()) return fail("window questions are answered on the main thread");
  auto* w = impl_->find(label);
  if (!w) return fail("no window " + std::string(label));
  return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Result<bool> GtkShell::window_minimized(std::string_view label) const {
  if (!on_main_thread()) return fail("window questions are answered on the main thread");
  auto* w = impl_->find(label);
  if (!w) return fail("no window " + std::string(label));
  return w->minimized;
}

Result<double> GtkShell::scale_factor(std::string_view label) const {
  if (!on_main_thread()) return fail("window questions are answered on the main thread");
  auto* w = impl_->find(label);
  if (!w) return fail("no window " + std::string(label));
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

std::optional<Rect> GtkShell::current_monitor(std::string_view label) const {
  if (!on_main_thread()) return std::nullopt;
  auto* w = impl_->find(label);
  if (!w) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  GdkDisplay* display = gdk_display_get_default();
  if (!gdk || !display) return std::nullopt;
  return monitor_rect(gdk_display_get_monitor_at_window(display, gdk));
}

std::optional<Rect> GtkShell::primary_monitor() const {
  if (!on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor_rect(monitor);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  impl_->post([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
    impl->deliver_all(event, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
               payload = std::move(payload_json)] {
    if (auto* w = impl->find(label)) impl->deliver(*w, event, payload);
  });
}

Status GtkShell::set_activation_policy(ActivationPolicy policy) {
  // No Dock here: the windows and the tray stay as they are.
  impl_->policy = policy;
  return {};
}

Status GtkShell::set_tray_menu(Menu menu) {
  if (!on_main_thread()) {
    post([this, menu = std::move(menu)] { (void)set_tray_menu(menu); });
    return {};
  }
  return impl_->tray ? impl_->tray->set_menu(menu) : Status{};
}

Status GtkShell::set_tray_icon(TrayIcon icon) {
  if (!on_main_thread()) {
    post([this, icon = std::move(icon)] { (void)set_tray_icon(icon); });
    return {};
  }
  return impl_->tray ? impl_->tray->set_icon(icon) : Status{};
}

Status GtkShell::set_tray_tooltip(std::string text) {
  if (!on_main_thread()) {
    post([this, text = std::move(text)] { (void)set_tray_tooltip(text); });
    return {};
  }
  if (impl_->tray) impl_->tray->set_tooltip(std::move(text));
  return {};
}

Status GtkShell::set_tray_visible(bool visible) {
  if (!on_main_thread()) {
    post([this, visible] { (void)set_tray_visible(visible); });
    return {};
  }
  if (impl_->tray) impl_->tray->set_visible(visible);
  return {};
}

Result<std::size_t> GtkShell::alert(AlertRequest request) {
  // Before the loop runs (an offer made at start-up), the thread that asks is the main thread.
  std::thread::id unset{};
  impl_->main_thread.compare_exchange_strong(unset, std::this_thread::get_id());
  if (!on_main_thread()) return fail("alerts are shown on the main thread");
  if (request.buttons.empty()) return fail("an alert needs a button");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.text.c_str());
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closed without a choice: the last button, the one that changes nothing.
  if (response < 0 || static_cast<std::size_t>(response) >= request.buttons.size()) return request.buttons.size() - 1;
  return static_cast<std::size_t>(response);
}

Status GtkShell::open_url(std::string_view url) { return open_web_address(*impl_->options.runner, url); }

Status GtkShell::set_login_item(bool enabled) {
  std::string path = impl_->options.autostart_path;
  if (path.empty()) {
    auto found = AutostartEntry::default_path();
    if (!found) return found.error();
    path = *found;
  }
  return AutostartEntry(path, impl_->program_file(), impl_->options.autostart_labels).set_enabled(enabled);
}

void GtkShell::set_program_file(std::string path) {
  std::lock_guard lock(impl_->program_mutex);
  impl_->options.executable = std::move(path);
}

Result<bool> GtkShell::login_item_enabled() const {
  std::string path = impl_->options.autostart_path;
  if (path.empty()) {
    auto found = AutostartEntry::default_path();
    if (!found) return found.error();
    path = *found;
  }
  return AutostartEntry(path, impl_->program_file()).enabled();
}

void GtkShell::evaluate(std::string_view label, std::string script, std::function<void(Result<std::string>)> done) {
  auto* w = impl_->find(label);
  if (!w) {
    done(fail("no window " + std::string(label)));
    return;
  }
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> finish(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "no value";
          if (error) g_error_free(error);
          (*finish)(fail(text));
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) json = text;
          g_free(text);
        }
        g_object_unref(value);
        (*finish)(json);
      },
      callback);
}

void GtkShell::navigate(std::string_view label, std::string address) {
  if (auto* w = impl_->find(label)) webkit_web_view_load_uri(w->view, address.c_str());
}

Result<std::string> GtkShell::page_address(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return fail("no window " + std::string(label));
  const char* uri = webkit_web_view_get_uri(w->view);
  return std::string(uri ? uri : "");
}

Desktop GtkShell::desktop() const {
  std::lock_guard lock(impl_->desktop_mutex);
  return impl_->desktop;
}

void GtkShell::set_right_to_left(bool right_to_left) {
  if (!on_main_thread()) {
    post([this, right_to_left] { set_right_to_left(right_to_left); });
    return;
  }
  if (impl_->right_to_left == right_to_left) return;
  impl_->right_to_left = right_to_left;
  impl_->lay_out_window_buttons();
  if (impl_->tray) impl_->tray->set_right_to_left(right_to_left);
}

std::string GtkShell::tray_bus_name() const { return impl_->tray ? impl_->tray->bus_name() : std::string(); }

}  // namespace ov::shell::gtk
