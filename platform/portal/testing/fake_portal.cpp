/*
 * Runs a D-Bus service on its own thread and GLib main context, so a test can block while the
 * portal answers. Method calls arrive on that thread and are recorded first; CreateSession,
 * SelectDevices and Start return a request path, and their outcome follows as a Response signal on
 * it. The session and a waiting Start belong to that thread, so public methods reach them by
 * queueing work with run() and waiting for it. The list of calls is read directly instead, under a
 * mutex, with a condition variable to wake those waiting for a call.
 */
#include "portal/testing/fake_portal.h"

#include <gio/gio.h>

#include <future>
#include <map>

#include "dbus/bus_connection.h"

namespace ov::portal::testing {

namespace {

// The order of the interfaces matters: the code registers index 0 at kBase and index 1 at the
// session's path. GDBus checks arguments against these signatures, and a call that does not match
// gets an error without reaching method_call, so it is not recorded.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxis"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kBase = "/org/freedesktop/portal/desktop";

std::string lookup_string(GVariant* options, const char* key) {
  const char* value = nullptr;
  // The "&s" format borrows the text from the variant; returning it as std::string makes the copy
  // that outlives the options. A missing key or a value of another type gives an empty string.
  if (g_variant_lookup(options, key, "&s", &value) && value != nullptr)
    return value;
  return {};
}

}  // namespace

struct FakePortal::Impl {
  FakePortalOptions options;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<PortalCall> calls;

  // Fake thread only.
  std::optional<StartAnswer> start_answer = StartAnswer{};
  std::string waiting_start;  // request path of a Start that waits
  std::string waiting_sender;
  std::string session_path, session_sender;
  // 0 means no object is registered; GDBus returns 0 only when a registration fails.
  guint session_object = 0;

  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs `work` on the fake's thread and returns when it has finished, so `work` may capture the
  // caller's locals by reference. The loop must be running or about to run, and the caller must be
  // another thread: on the fake's own thread this would wait for itself.
  void run(std::function<void()> work) {
    std::promise<void> done;
    GSource* source = g_idle_source_new();
    // On the heap because GLib may still hold it after run() has returned: the promise is
    // fulfilled inside the callback, and the source is destroyed after that, deleting the box.
    auto* box = new std::function<void()>([&] {
      work();
      done.set_value();
    });
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
    done.get_future().wait();
  }

  void record(const char* method, GVariant* params) {
    // TRUE adds type annotations: an unsigned 3 is recorded as "uint32 3", a signed one as plain
    // "3". Tests that compare `args` depend on this form.
    gchar* text = params != nullptr ? g_variant_print(params, TRUE) : g_strdup("()");
    {
      std::lock_guard lock(mutex);
      calls.push_back(PortalCall{method, text, std::chrono::steady_clock::now()});
    }
    g_free(text);
    changed.notify_all();
  }

  // Turns a unique bus name into one path element: ":1.42" becomes "1_42". A client can derive the
  // same path from its own name and subscribe to Response before it makes the call.
  static std::string path_part(const char* sender) {
    std::string s = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : s)
      if (c == '.')
        c = '_';
    return s;
  }

  // Sends the signal to `sender` alone, not to the whole bus. `results` may be a floating variant:
  // "@a{sv}" takes it over, so callers do not release it.
  void respond(const std::string& sender, const std::string& path, std::uint32_t code,
               GVariant* results) {
    g_dbus_connection_emit_signal(bus, sender.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // Results are filled only for code 0; a code of 1, say, goes out with an empty dictionary. An
  // empty token leaves the key out altogether instead of sending an empty string.
  void answer(const std::string& sender, const std::string& path, const StartAnswer& a) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (a.code == 0) {
      g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(a.devices));
      if (!a.restore_token.empty())
        g_variant_builder_add(&results, "{sv}", "restore_token",
                              g_variant_new_string(a.restore_token.c_str()));
    }
    respond(sender, path, a.code, g_variant_builder_end(&results));
  }

  // Harmless when no session is open. Clearing the path matters as much as unregistering, since
  // close_session() takes an empty path to mean that there is no session.
  void drop_session_object() {
    if (session_object != 0)
      g_dbus_connection_unregister_object(bus, session_object);
    session_object = 0;
    session_path.clear();
  }

  static void method_call(GDBusConnection*, const char* sender, const char* object_path,
                          const char* interface, const char* method, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    self.record(method, params);
    const std::string who = sender != nullptr ? sender : "";
    if (std::string(interface) == "org.freedesktop.portal.Session") {
      // Dropped before the reply goes out, so a client that has its answer finds the session
      // already gone.
      if (object_path == self.session_path)
        self.drop_session_object();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const std::string m = method;
    // These calls have no request and no Response; they must leave here because their last
    // argument is not the options dictionary read below.
    if (m.rfind("Notify", 0) == 0) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // The options come last in each of the three methods left: Start has 3 arguments, so index 2;
    // CreateSession has 1, so index 0. The child is a new reference, released at the end.
    GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
    const std::string request =
        std::string(kBase) + "/request/" + path_part(sender) + "/" + lookup_string(options, "handle_token");
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(o)", request.c_str()));
    if (m == "CreateSession") {
      // One session at a time: a new one replaces the old, which gets no Closed signal.
      self.drop_session_object();
      self.session_path = std::string(kBase) + "/session/" + path_part(sender) + "/" +
                          lookup_string(options, "session_handle_token");
      self.session_sender = who;
      // Registered before the Response is sent, so a client can call Close as soon as it learns
      // the handle.
      self.session_object = g_dbus_connection_register_object(
          self.bus, self.session_path.c_str(), self.node->interfaces[1], &session_vtable, &self,
          nullptr, nullptr);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(self.session_path.c_str()));
      self.respond(who, request, 0, g_variant_builder_end(&results));
    } else if (m == "SelectDevices") {
      self.respond(who, request, 0, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    } else if (m == "Start") {
      if (self.start_answer) {
        self.answer(who, request, *self.start_answer);
      } else {
        self.waiting_start = request;
        self.waiting_sender = who;
      }
    }
    g_variant_unref(options);
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (std::string(name) == "AvailableDeviceTypes")
      return g_variant_new_uint32(3);
    // The XML declares just one other property name, "version", so the session's version is
    // answered with the same option as the portal's.
    return g_variant_new_uint32(self.options.version);
  }

  static inline const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
  static inline const GDBusInterfaceVTable session_vtable{method_call, get_property, nullptr, {}};
};

FakePortal::FakePortal(const std::string& bus_address, FakePortalOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  std::promise<bool> started;
  impl_->thread = std::thread([this, &started, bus_address] {
    Impl& s = *impl_;
    // GDBus delivers calls to the context that is the thread's default when an object is
    // registered, so this must come before the registrations.
    g_main_context_push_thread_default(s.context);
    bool good = false;
    if (auto bus = dbus::open_bus(bus_address, G_BUS_TYPE_SESSION)) {
      s.bus = *bus;
      s.node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      if (s.options.remote_desktop)
        g_dbus_connection_register_object(s.bus, kBase, s.node->interfaces[0], &Impl::vtable, &s,
                                          nullptr, nullptr);
      // The name is requested after the object is registered, so a client that sees the name
      // appear can call at once.
      GVariant* reply = g_dbus_connection_call_sync(
          s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        good = result == 1;
        g_variant_unref(reply);
      }
    }
    // Last use of `started`, a local of the constructor, which may return from here on. Work
    // queued before the loop runs stays in the context until it does.
    started.set_value(good);
    if (good)
      g_main_loop_run(s.loop);
    if (s.bus != nullptr) {
      g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
      g_object_unref(s.bus);
    }
    if (s.node != nullptr)
      g_dbus_node_info_unref(s.node);
    g_main_context_pop_thread_default(s.context);
  });
  ok_ = started.get_future().get();
  // Joining here also leaves the thread unjoinable, which tells the destructor that there is no
  // loop to stop.
  if (!ok_) {
    impl_->thread.join();
  }
}

FakePortal::~FakePortal() {
  if (impl_->thread.joinable()) {
    // Quitting from inside the loop is needed: a quit that came before g_main_loop_run would be
    // lost, and the join would never end.
    impl_->run([this] { g_main_loop_quit(impl_->loop); });
    impl_->thread.join();
  }
}

void FakePortal::set_start_answer(std::optional<StartAnswer> answer) {
  // Affects later Starts only; one already waiting goes on waiting for answer_start().
  impl_->run([&] { impl_->start_answer = std::move(answer); });
}

bool FakePortal::answer_start(const StartAnswer& answer) {
  bool answered = false;
  impl_->run([&] {
    if (impl_->waiting_start.empty())
      return;
    impl_->answer(impl_->waiting_sender, impl_->waiting_start, answer);
    // Each waiting Start is answered once: a second call finds the path empty and returns false.
    impl_->waiting_start.clear();
    answered = true;
  });
  return answered;
}

bool FakePortal::close_session() {
  bool closed = false;
  impl_->run([&] {
    if (impl_->session_path.empty())
      return;
    // Emitted before the object is dropped, because dropping it clears the path used here.
    g_dbus_connection_emit_signal(impl_->bus, impl_->session_sender.c_str(),
                                  impl_->session_path.c_str(), "org.freedesktop.portal.Session",
                                  "Closed",
                                  g_variant_new("(@a{sv})", g_variant_new_array(
                                                                G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    impl_->drop_session_object();
    closed = true;
  });
  return closed;
}

std::vector<PortalCall> FakePortal::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<PortalCall> FakePortal::calls_of(const std::string& method) const {
  std::vector<PortalCall> out;
  for (auto& c : calls())
    if (c.method == method)
      out.push_back(c);
  return out;
}

bool FakePortal::wait_for(const std::function<bool(const std::vector<PortalCall>&)>& done,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // `done` runs with the mutex held, so it must use the list it is given and not call calls() or
  // calls_of(). It is tested before the first wait, so calls already recorded count.
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->calls); });
}

bool FakePortal::wait_for_call(const std::string& method, std::size_t count,
                               std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const std::vector<PortalCall>& calls) {
        std::size_t n = 0;
        for (auto& c : calls)
          n += c.method == method;
        // At least `count`, over the whole record: with 2, a third call does no harm, and calls
        // made before the wait are included.
        return n >= count;
      },
      limit);
}

}  // namespace ov::portal::testing
