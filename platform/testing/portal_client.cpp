/*
 * Acts as a client of the RemoteDesktop portal over D-Bus. start() makes three requests in order,
 * CreateSession, SelectDevices and Start, and keeps the handle from the first in session_, which
 * the input methods and close() then name. These three go through request(), because their outcome
 * comes in a later Response signal; input goes through notify(), where the method's own reply is
 * the result. GVariant references are counted by hand, so ownership matters at each step.
 */
#include "testing/portal_client.h"

#include <gio/gio.h>
#include <unistd.h>

#include "testing/input_warm_up.h"

namespace ov::testing {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The Response handler fills this in. results is a reference of its own, which passes to the
// caller of request().
struct Pending {
  bool done = false;
  guint32 code = 2;
  GVariant* results = nullptr;
};

// An empty array has no child to take its type from, so the element type is given. The value is
// floating, and the g_variant_new call that receives it takes it over.
GVariant* no_options() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

PortalClient::PortalClient(const std::string& bus_address) {
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr)
    return;
  // Request paths contain the unique name without its colon and with underscores for dots: :1.42
  // becomes 1_42.
  std::string name = g_dbus_connection_get_unique_name(bus_) + 1;
  for (char& c : name)
    if (c == '.')
      c = '_';
  sender_ = name;
}

PortalClient::~PortalClient() {
  if (bus_ == nullptr)
    return;
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

std::optional<std::uint32_t> PortalClient::version() {
  if (bus_ == nullptr)
    return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kObject, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kRemoteDesktop, "version"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                nullptr);
  if (reply == nullptr)
    return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    version = g_variant_get_uint32(value);
  // g_variant_get gave value a reference of its own, so it is released as well as the reply.
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// Makes one portal call and waits for its Response. Returns the response code with the results,
// which the caller must unref, or none when the call fails or the limit passes. The limit covers
// only the wait after the method's reply; the reply itself may take up to 30 seconds.
std::optional<std::pair<std::uint32_t, GVariant*>> PortalClient::request(const char* method, GVariant* args,
                                                                         const std::string& token,
                                                                         std::chrono::milliseconds limit) {
  // Takes a full reference, so the call below does not consume args and they are released by hand
  // after it.
  g_variant_ref_sink(args);
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
  GMainContext* context = g_main_context_new();
  // GDBus delivers signals to the context that was the thread's default at the time of
  // subscribing, so the private context must be pushed first. The handler then runs only while
  // this function iterates that context.
  g_main_context_push_thread_default(context);
  Pending pending;
  // Subscribed before the call, at a path worked out from the token, because the Response could
  // otherwise come before anyone listens.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        g_variant_get(params, "(u@a{sv})", &p->code, &p->results);
        p->done = true;
      },
      &pending, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kObject, kRemoteDesktop, method, args,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                nullptr);
  g_variant_unref(args);
  bool called = reply != nullptr;
  if (reply != nullptr)
    g_variant_unref(reply);
  const gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  while (called && !pending.done && g_get_monotonic_time() < end) {
    // The iteration below blocks until something happens, so a 100 ms timer wakes it to check the
    // limit again.
    GSource* wake = g_timeout_source_new(100);
    g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  // The handler writes to pending on this stack frame, so the subscription must end before the
  // function returns.
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  g_main_context_pop_thread_default(context);
  // Deliveries already queued for the subscription are dropped with the context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  if (!pending.done)
    return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(pending.code), pending.results);
}

std::optional<PortalStart> PortalClient::start(std::chrono::milliseconds limit) {
  if (bus_ == nullptr)
    return std::nullopt;
  // The counter makes each token, and with it each request path, distinct: process 4242 with a
  // count that becomes 2 gives ovtest4242_2.
  auto token = [&] { return "ovtest" + std::to_string(::getpid()) + "_" + std::to_string(++requests_); };
  GVariantBuilder b;
  std::string t = token();
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
  g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(("s" + t).c_str()));
  auto created = request("CreateSession", g_variant_new("(a{sv})", &b), t, limit);
  if (!created || created->first != 0) {
    // A refusal can carry results too, and they are released on this path as well.
    if (created && created->second)
      g_variant_unref(created->second);
    return std::nullopt;
  }
  const char* handle = nullptr;
  // The &s format borrows the text from the results, so session_ takes its copy before they are
  // released.
  if (created->second != nullptr && g_variant_lookup(created->second, "session_handle", "&s", &handle))
    session_ = handle;
  if (created->second != nullptr)
    g_variant_unref(created->second);
  if (session_.empty())
    return std::nullopt;

  t = token();
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
  g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(3));
  auto selected = request("SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &b), t, limit);
  if (selected && selected->second)
    g_variant_unref(selected->second);
  // session_ stays set when this step or the next one fails, so close() can still end the session.
  if (!selected || selected->first != 0)
    return std::nullopt;

  t = token();
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
  auto started = request("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &b), t, limit);
  // None here means that no response came. A non-zero code from Start is not turned into none, as
  // in the earlier steps, but handed to the caller in the result.
  if (!started)
    return std::nullopt;
  PortalStart result;
  result.response = started->first;
  if (started->second != nullptr) {
    guint32 devices = 0;
    if (g_variant_lookup(started->second, "devices", "u", &devices))
      result.devices = devices;
    g_variant_unref(started->second);
  }
  return result;
}

bool PortalClient::notify(const char* method, GVariant* args) {
  if (bus_ == nullptr || session_.empty()) {
    g_variant_unref(g_variant_ref_sink(args));
    return false;
  }
  // The call takes over the floating args. A reply means that the portal accepted the event, not
  // that a window has received it.
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kObject, kRemoteDesktop, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  g_variant_unref(reply);
  return true;
}

bool PortalClient::key(int evdev_code, bool down) {
  return notify("NotifyKeyboardKeycode",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), evdev_code, down ? 1u : 0u));
}

bool PortalClient::motion(double dx, double dy) {
  return notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", session_.c_str(), no_options(), dx, dy));
}

bool PortalClient::button(int evdev_button, bool down) {
  return notify("NotifyPointerButton",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), evdev_button, down ? 1u : 0u));
}

bool PortalClient::scroll_discrete(std::uint32_t axis, int steps) {
  return notify("NotifyPointerAxisDiscrete",
                g_variant_new("(o@a{sv}ui)", session_.c_str(), no_options(), axis, steps));
}

bool PortalClient::close() {
  if (bus_ == nullptr || session_.empty())
    return false;
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session",
                                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                nullptr);
  // Forgotten even when the call fails, so a second close() returns false without calling the
  // portal.
  session_.clear();
  if (reply == nullptr)
    return false;
  g_variant_unref(reply);
  return true;
}

Status warm_up_portal(WaylandDesktop& desktop, PortalClient& portal) {
  constexpr int kShift = 42, kButtonLeft = 0x110;
  // Press and release are separate portal calls. When the press fails, the release is not sent and
  // the warm-up ends with an error.
  return warm_up_input(
      desktop, {.move = [&](int dx) { return portal.motion(dx, 0); },
                .click = [&] { return portal.button(kButtonLeft, true) && portal.button(kButtonLeft, false); },
                .tap_shift = [&] { return portal.key(kShift, true) && portal.key(kShift, false); }});
}

}  // namespace ov::testing
