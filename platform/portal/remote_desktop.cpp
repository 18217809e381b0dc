/*
 * Drives one RemoteDesktop session over D-Bus from a thread with its own GLib main context.
 * begin() runs three request_step() calls, each launching the next from its answer, and started()
 * turns Start's result into either an active session or a refusal. Input calls check active_, then
 * pass through notify() into a queue that send_next() empties one call at a time. Every end of a
 * session goes through drop_session(), which raises generation_, so callbacks and timers that
 * remember an older number do nothing. Apart from the atomics, the path and the queue, the
 * changing state belongs to that thread.
 */
#include "portal/remote_desktop.h"

#include <pthread.h>

#include <utility>

namespace ov::portal {

namespace {

constexpr int kVersionTimeoutMs = 5000;
constexpr int kCloseTimeoutMs = 2000;
constexpr int kNotifyTimeoutMs = 5000;
// A portal that stops answering keeps at most this many events; later ones are dropped.
constexpr std::size_t kMaxQueued = 4096;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An empty array has no element to infer its type from, so the type is given. The result is a
// floating reference, which "@a{sv}" in the caller's g_variant_new takes over.
GVariant* no_options() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// Runs `work` on `context` later, never on the calling thread.
void post(GMainContext* context, std::function<void()> work,
          std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  // A delay of zero becomes an idle source, which runs on the loop's next free turn; sources of
  // that kind run in the order they were posted.
  GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count()))
                                      : g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The context keeps its own reference, so ours is dropped below. The copied function is deleted
  // when the source is destroyed, whether or not it ran.
  g_source_attach(source, context);
  g_source_unref(source);
}

// Returns an empty string for null results, a missing key or a value of another type, so callers
// have one failure to test. The text is copied before the variant that owns it is released.
std::string object_path_value(GVariant* results, const char* key) {
  if (results == nullptr)
    return {};
  GVariant* value = g_variant_lookup_value(results, key, nullptr);
  if (value == nullptr)
    return {};
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

}  // namespace

// Blocks the calling thread for at most kVersionTimeoutMs. A null bus, a failed call and a version
// that is not a uint32 all give nullopt.
std::optional<std::uint32_t> remote_desktop_version(GDBusConnection* bus) {
  if (bus == nullptr)
    return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kVersionTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* inner = nullptr;
  // Properties.Get wraps its value in a variant; this unwraps it and hands us a reference,
  // released apart from the reply's.
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::uint32_t> version;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    version = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return version;
}

// Must outlive thread_, which uses both pointers until it ends; the session's destructor joins the
// thread before this member is destroyed.
struct RemoteDesktopSession::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

RemoteDesktopSession::RemoteDesktopSession(GDBusConnection* bus, std::uint32_t version,
                                           std::ostream& notices, SessionTimings timings)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      version_(version),
      notices_(notices),
      timings_(timings),
      loop_(std::make_unique<Loop>()) {
  // ":1.42" is "1_42" in the paths the portal makes for this connection.
  const char* unique = g_dbus_connection_get_unique_name(bus_);
  sender_ = unique != nullptr && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : sender_)
    if (c == '.')
      c = '_';
  // Started last, when every field the thread reads has been set.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "ov-portal");
    // GDBus delivers signals and replies to the thread-default context of the thread that
    // subscribed or called. This line is what brings the callbacks below back to this thread, and
    // so lets them touch the unlocked fields.
    g_main_context_push_thread_default(loop_->context);
    g_main_loop_run(loop_->loop);
    // Runs what is left (the subscriptions' and calls' clean-ups).
    while (g_main_context_iteration(loop_->context, FALSE)) {
    }
    g_main_context_pop_thread_default(loop_->context);
  });
}

// The closing work is posted because the session state belongs to the loop's thread. Quitting from
// inside a posted job also means the loop is already running; a quit before g_main_loop_run would
// be lost.
RemoteDesktopSession::~RemoteDesktopSession() {
  post(loop_->context, [this] {
    if (!session_path().empty()) {
      // Synchronous: the connection may go away with this object.
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, kPortalName, session_path().c_str(), "org.freedesktop.portal.Session", "Close",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCloseTimeoutMs, nullptr, nullptr);
      if (reply != nullptr)
        g_variant_unref(reply);
    }
    // No second Close is sent here, as the call above already made it. Raising the generation
    // turns callbacks run during the final clean-up into no-ops.
    drop_session(false);
    g_main_loop_quit(loop_->loop);
  });
  thread_.join();
  // The thread has ended, so the queue needs no lock; each event left in it still owns one
  // reference.
  for (auto& item : queue_)
    g_variant_unref(item.second);
  g_object_unref(bus_);
}

// The store is borrowed and used later on the portal thread, so it must outlive this session.
// Posted before start(), it is in place when begin() runs.
void RemoteDesktopSession::set_token_store(TokenStore* store) {
  post(loop_->context, [this, store] { tokens_ = store; });
}

void RemoteDesktopSession::start() {
  post(loop_->context, [this] { begin(); });
}

void RemoteDesktopSession::close() {
  post(loop_->context, [this] { end_ours(); });
}

// Returns a copy under the lock, since the input thread reads the path while the portal thread may
// replace it.
std::string RemoteDesktopSession::session_path() const {
  std::lock_guard lock(path_mutex_);
  return session_path_;
}

void RemoteDesktopSession::set_session_path(std::string path) {
  std::lock_guard lock(path_mutex_);
  session_path_ = std::move(path);
}

// Takes over the floating `args` and releases them itself when the queue is full. `method` is
// stored as a bare pointer, so it must be a string literal or live as long.
void RemoteDesktopSession::notify(const char* method, GVariant* args) {
  g_variant_ref_sink(args);
  bool pump = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.size() >= kMaxQueued) {
      g_variant_unref(args);
      return;
    }
    queue_.emplace_back(method, args);
    // Only the caller that flips sending_ from false to true starts the pump. With three quick key
    // events, the first posts send_next() and the other two just join the queue.
    pump = !std::exchange(sending_, true);
  }
  last_event_ns_.store(now_ns());
  if (pump)
    post(loop_->context, [this] { send_next(); });
}

// Sends one event and calls itself again from the reply, so at most one Notify call is out at a
// time.
void RemoteDesktopSession::send_next() {
  std::pair<const char*, GVariant*> item;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      // Cleared under the same lock as the emptiness check. Otherwise an event queued in between
      // would see sending_ still true, start no pump and stay in the queue.
      sending_ = false;
      return;
    }
    item = queue_.front();
    queue_.pop_front();
  }
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, kRemoteDesktop, item.first, item.second, nullptr,
      G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A failed or timed-out call is ignored and the next one still goes out, so one unanswered
        // event holds up the queue for at most kNotifyTimeoutMs.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply != nullptr)
          g_variant_unref(reply);
        static_cast<RemoteDesktopSession*>(data)->send_next();
      },
      this);
  // The call holds its own reference to the arguments by now; this releases the queue's.
  g_variant_unref(item.second);
}

// The session can be dropped between the active_ check and the read of the path, so the path is
// tested too: an empty string is not a valid "o" value. button(), motion() and axis_discrete()
// follow the same pattern.
void RemoteDesktopSession::key(std::int32_t evdev_code, bool down) {
  if (!active_.load())
    return;
  const std::string path = session_path();
  if (path.empty())
    return;
  notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", path.c_str(), no_options(),
                                                evdev_code, down ? 1u : 0u));
}

void RemoteDesktopSession::button(std::int32_t button_code, bool down) {
  if (!active_.load())
    return;
  const std::string path = session_path();
  if (path.empty())
    return;
  notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", path.c_str(), no_options(),
                                              button_code, down ? 1u : 0u));
}

void RemoteDesktopSession::motion(double dx, double dy) {
  if (!active_.load())
    return;
  const std::string path = session_path();
  if (path.empty())
    return;
  notify("NotifyPointerMotion",
         g_variant_new("(o@a{sv}dd)", path.c_str(), no_options(), dx, dy));
}

// Steps keep their sign: axis_discrete(0, -1) goes out as uint32 0 and int32 -1, one vertical step
// up.
void RemoteDesktopSession::axis_discrete(std::uint32_t axis, std::int32_t steps) {
  if (!active_.load())
    return;
  const std::string path = session_path();
  if (path.empty())
    return;
  notify("NotifyPointerAxisDiscrete",
         g_variant_new("(o@a{sv}ui)", path.c_str(), no_options(), axis, steps));
}

// One step of the asking: the Response of the step's Request is subscribed on its predictable
// path before the call, so that an answer that comes at once is not missed.
void RemoteDesktopSession::request_step(
    const char* method, std::function<GVariant*(const std::string& token)> args,
    std::function<void(std::uint32_t code, GVariant* results)> then) {
  struct Step {
    RemoteDesktopSession* self;
    std::uint64_t generation;
    std::string method;
    std::function<void(std::uint32_t, GVariant*)> then;
    guint subscription = 0;
    bool done = false;
  };
  const std::string token = "orvanel" + std::to_string(++token_counter_);
  // For connection ":1.42" and the first token this gives
  // "/org/freedesktop/portal/desktop/request/1_42/orvanel1". The counter never restarts, so a late
  // Response to an earlier step cannot match a newer one.
  const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
  // Both callbacks run later on this same thread, so `subscription` is filled in before either
  // reads it.
  auto step = std::make_shared<Step>(Step{this, generation_, method, std::move(then)});
  // The subscription and the call each hold the step; the subscription lets go only when
  // GDBus promises no further callback.
  step->subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) {
        auto& s = *static_cast<std::shared_ptr<Step>*>(data);
        if (s->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})")))
          return;
        // `done` lets just one of the two outcomes, the signal or a failed call, go on to `then`.
        s->done = true;
        g_dbus_connection_signal_unsubscribe(s->self->bus_, s->subscription);
        if (s->generation != s->self->generation_)
          return;  // asked again or closed since
        std::uint32_t code = 2;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        s->then(code, results);
        g_variant_unref(results);
      },
      new std::shared_ptr<Step>(step),
      [](gpointer data) { delete static_cast<std::shared_ptr<Step>*>(data); });
  // args(token) runs right here, before any answer can be handled, so what it records, such as
  // used_restore_token_, is set when `then` runs.
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, kRemoteDesktop, method, args(token),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Step>> holder(static_cast<std::shared_ptr<Step>*>(data));
        Step& s = **holder;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          // A good reply only says that the Request was accepted. The step stays open until its
          // Response signal, which is why a long wait in the dialog does not run into the call's
          // timeout.
          g_variant_unref(reply);
          return;
        }
        const std::string text = error != nullptr ? error->message : "no answer";
        g_clear_error(&error);
        if (s.done)
          return;
        s.done = true;
        g_dbus_connection_signal_unsubscribe(s.self->bus_, s.subscription);
        if (s.generation != s.self->generation_)
          return;
        s.self->notices_ << "orvanel: the RemoteDesktop portal's " << s.method
                         << " failed: " << text << std::endl;
        // A failed call is passed on as code 2 with null results, so `then` must check the code
        // before it touches the results.
        s.then(2, nullptr);
      },
      new std::shared_ptr<Step>(step));
}

// asking_ stays true through the warm-up as well, so a second start() does nothing from the first
// call until the session is dropped.
void RemoteDesktopSession::begin() {
  if (asking_ || active_.load())
    return;
  asking_ = true;
  ++generation_;
  used_restore_token_ = false;
  request_.store(InputRequest::asking);
  create_session();
}

void RemoteDesktopSession::create_session() {
  request_step(
      "CreateSession",
      [this](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        // generation_ makes the name new for each session: the first is orvanel_session1, dropping
        // it moves the number to 2, and the next begin() asks for orvanel_session3.
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(("orvanel_session" +
                                                    std::to_string(generation_))
                                                       .c_str()));
        // g_variant_new ends the builder and takes its contents, so nothing is left to clear.
        return g_variant_new("(a{sv})", &options);
      },
      [this](std::uint32_t code, GVariant* results) {
        if (code != 0)
          return failed(code, "CreateSession");
        std::string path = object_path_value(results, "session_handle");
        // The path is used as an "o" argument from here on, and GVariant requires a valid object
        // path there.
        if (path.empty() || !g_variant_is_object_path(path.c_str()))
          return failed(2, "CreateSession");
        set_session_path(path);
        struct Watch {
          RemoteDesktopSession* self;
          std::uint64_t generation;
        };
        // Subscribed before devices are chosen, so a session closed while the dialog is open is
        // noticed too. Watch remembers the generation, and a Closed signal already on its way when
        // the session is dropped is ignored.
        closed_subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kPortalName, "org.freedesktop.portal.Session", "Closed", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
               gpointer data) {
              auto* w = static_cast<Watch*>(data);
              if (w->generation == w->self->generation_)
                w->self->on_closed();
            },
            new Watch{this, generation_}, [](gpointer data) { delete static_cast<Watch*>(data); });
        select_devices();
      });
}

void RemoteDesktopSession::select_devices() {
  request_step(
      "SelectDevices",
      [this](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        // kKeyboard | kPointer is 1 | 2, so 3 is sent.
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
        // Version 1 drops what it does not know without a word: these go only to version 2+.
        if (version_ >= 2) {
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
          if (tokens_ != nullptr) {
            if (auto saved = tokens_->load(); saved && !saved->empty()) {
              g_variant_builder_add(&options, "{sv}", "restore_token",
                                    g_variant_new_string(saved->c_str()));
              // Lets failed() know that a stored token took part in this attempt.
              used_restore_token_ = true;
            }
          }
        }
        return g_variant_new("(oa{sv})", session_path().c_str(), &options);
      },
      [this](std::uint32_t code, GVariant*) {
        if (code != 0)
          return failed(code, "SelectDevices");
        start_session();
      });
}

void RemoteDesktopSession::start_session() {
  request_step(
      "Start",
      [this](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        return g_variant_new("(osa{sv})", session_path().c_str(), "", &options);
      },
      [this](std::uint32_t code, GVariant* results) {
        if (code != 0)
          return failed(code, "Start");
        started(results);
      });
}

// `devices` stays 0 when the answer lacks it, which counts as a refusal. The token is saved before
// the device check, so it is kept even when this session is then refused.
void RemoteDesktopSession::started(GVariant* results) {
  std::uint32_t devices = 0;
  g_variant_lookup(results, "devices", "u", &devices);
  // "&s" borrows the text from `results`, so it is valid only until the caller releases them.
  const char* token = nullptr;
  if (version_ >= 2 && tokens_ != nullptr && g_variant_lookup(results, "restore_token", "&s", &token) &&
      token != nullptr && token[0] != '\0')
    tokens_->save(token);
  // Both bits must be present: 1 & 3 is 1 and refuses, while 7 & 3 is 3 and passes, as extra
  // devices do no harm.
  if ((devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
    // GNOME lets the person press Share with input switched off.
    drop_session(true);
    request_.store(InputRequest::refused);
    return;
  }
  // The compositor makes its virtual devices on the first events and the focused window
  // learns of them a moment later: a pointer motion of nothing and a Shift tap go first.
  const std::string path = session_path();
  // These go straight to notify(), because key() and motion() drop everything while active_ is
  // still false.
  notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", path.c_str(), no_options(), 0.0, 0.0));
  notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", path.c_str(), no_options(), 42, 1u));
  notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", path.c_str(), no_options(), 42, 0u));
  const std::uint64_t generation = generation_;
  post(
      loop_->context,
      [this, generation] {
        // A session closed during the warm-up has moved the generation on; without this check the
        // old timer could mark a dropped session active.
        if (generation != generation_ || !asking_)
          return;
        asking_ = false;
        active_.store(true);
        request_.store(InputRequest::idle);
      },
      timings_.warm_up);
}

// Code 1 is the person's own refusal; other failures, including a call that never worked, arrive
// as 2. A Start that ends in 2 after a token was sent clears the store, so the next attempt asks
// without it.
void RemoteDesktopSession::failed(std::uint32_t code, const char* step) {
  (void)step;
  // A token the portal would not restore is of no use any more; a person's "no" keeps it.
  if (used_restore_token_ && code != 1 && tokens_ != nullptr)
    tokens_->clear();
  drop_session(true);
  request_.store(InputRequest::refused);
}

void RemoteDesktopSession::on_closed() {
  // Read first, because drop_session() resets it. A close while asking or warming up reports
  // refused; a close of an active session reports withdrawn.
  const bool was_asking = asking_;
  drop_session(false);
  request_.store(was_asking ? InputRequest::refused : InputRequest::withdrawn);
}

// Also cancels an asking still under way, and resets a refused or withdrawn state to idle even
// when there is no session to close.
void RemoteDesktopSession::end_ours() {
  const bool was_active = active_.load();
  // Copied now, because drop_session() empties it and the delayed Close below needs it.
  const std::string path = session_path();
  // The portal's Closed for our own Close is not the person's doing: unsubscribed first.
  drop_session(false);
  request_.store(InputRequest::idle);
  if (path.empty())
    return;
  std::chrono::milliseconds wait{0};
  if (was_active) {
    // Only the rest of the time is waited: with last_events at 1000 ms and the last event queued
    // 300 ms ago, Close goes out after 700 ms. Input is already refused meanwhile, but queued
    // events carry their own path and still go out.
    const auto since = std::chrono::nanoseconds(now_ns() - last_event_ns_.load());
    if (since < timings_.last_events)
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(timings_.last_events - since);
  }
  post(
      loop_->context,
      [this, path] {
        g_dbus_connection_call(bus_, kPortalName, path.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
      },
      wait);
}

// Resets everything that belongs to one session and can be called when there is none. It leaves
// request_ alone, because each caller reports a different reason. `send_close` is false when the
// portal closed the session itself or the caller sends Close on its own.
void RemoteDesktopSession::drop_session(bool send_close) {
  active_.store(false);
  asking_ = false;
  // Makes answers, timers and Closed signals of the old session stale.
  ++generation_;
  if (closed_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    closed_subscription_ = 0;
  }
  const std::string path = session_path();
  // Cleared after active_, so an input call that still saw the session as active finds either the
  // old path or none.
  set_session_path({});
  if (send_close && !path.empty()) {
    g_dbus_connection_call(bus_, kPortalName, path.c_str(), "org.freedesktop.portal.Session",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }
}

}  // namespace ov::portal
