/*
 * Posts desktop notifications to the service on a message bus and turns clicks on them back into
 * the caller's identifiers. connect opens the bus and subscribes to two signals; post records the
 * number the service assigns, a click looks that number up and calls the handler, and a closed
 * notification drops it. The numbers and the handler are shared between callers and signal
 * callbacks, so one mutex guards both. GLib delivers the signals in the main context that was the
 * thread's default when connect ran, so clicks arrive only while that context is iterated.
 */
#include "notifications/dbus_notification_center.h"

#include <cstdint>
#include <map>
#include <mutex>

#include <gio/gio.h>

#include "dbus/bus_connection.h"

namespace ov {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Every call waits for its answer; the program makes them on a thread of their own
// (the notifier's), which a service that hangs must still not hold for long.
constexpr int kCallTimeoutMs = 3000;

// Asks the bus itself, not the service, and tells the two possible answers apart by their type:
// NameHasOwner gives one boolean, ListActivatableNames a list to search. A call that fails or
// times out counts as not known.
bool name_known(GDBusConnection* connection, const char* method) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_str_equal(method, "NameHasOwner") ? g_variant_new("(s)", kService) : nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply)
    return false;
  bool known = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    known = has;
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    // With "&s" the name points into the reply and is not a copy, so the reply is released only
    // after the loop.
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (g_str_equal(name, kService))
        known = true;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return known;
}

// Asked anew for each post, which can therefore wait for two calls of up to 3000 ms each, 6000 ms
// in all. Without an answer the body is treated as plain text.
bool body_is_markup(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply)
    return false;
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap)) {
    if (g_str_equal(cap, "body-markup"))
      markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

}  // namespace

struct DbusNotificationCenter::Impl {
  GDBusConnection* connection = nullptr;
  NotificationIdentity identity;
  // Zero means not subscribed, which the destructor relies on.
  guint action_subscription = 0;
  guint closed_subscription = 0;

  std::mutex mutex;
  std::map<std::uint32_t, std::string> ids;  // the service's number -> our identifier
  ClickHandler on_click;

  // The subscriptions hold a raw pointer to this object, so they are ended here; the connection is
  // released last because unsubscribing needs it.
  ~Impl() {
    if (action_subscription)
      g_dbus_connection_signal_unsubscribe(connection, action_subscription);
    if (closed_subscription)
      g_dbus_connection_signal_unsubscribe(connection, closed_subscription);
    if (connection)
      g_object_unref(connection);
  }

  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // g_variant_get requires a value of the matching type, so a signal with other parameters is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
      return;
    guint32 number = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &number, &action);
    // This is the action key that post registers; other actions are ignored.
    if (!g_str_equal(action, "default"))
      return;
    std::string id;
    ClickHandler handler;
    {
      // The identifier and handler are copied under the lock and the handler runs after it is
      // released, because a handler that calls post or set_click_handler would take the same mutex
      // again and deadlock.
      std::lock_guard lock(self->mutex);
      const auto it = self->ids.find(number);
      if (it == self->ids.end())
        return;
      id = it->second;
      handler = self->on_click;
    }
    if (handler)
      handler(id);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
      return;
    guint32 number = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &number, &reason);
    std::lock_guard lock(self->mutex);
    // The number is dropped whatever the reason, which keeps the map from growing with closed
    // notifications; erasing an unknown number does nothing.
    self->ids.erase(number);
  }
};

Result<std::unique_ptr<DbusNotificationCenter>> DbusNotificationCenter::connect(
    const std::string& bus_address, NotificationIdentity identity) {
  auto opened = dbus::open_bus(bus_address, G_BUS_TYPE_SESSION);
  if (!opened)
    return opened.error();
  GDBusConnection* connection = *opened;
  auto impl = std::make_unique<Impl>();
  // The reference to the connection passes to Impl, whose destructor releases it.
  impl->connection = connection;
  impl->identity = std::move(identity);
  // The callbacks receive the address of the Impl itself, which stays the same when the unique_ptr
  // is moved into the returned object.
  impl->action_subscription = g_dbus_connection_signal_subscribe(
      connection, kService, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Impl::on_action, impl.get(), nullptr);
  impl->closed_subscription = g_dbus_connection_signal_subscribe(
      connection, kService, kInterface, "NotificationClosed", kPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_closed, impl.get(), nullptr);
  return std::unique_ptr<DbusNotificationCenter>(new DbusNotificationCenter(std::move(impl)));
}

DbusNotificationCenter::DbusNotificationCenter(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

DbusNotificationCenter::~DbusNotificationCenter() = default;

bool DbusNotificationCenter::available() {
  // A service that the bus starts on demand counts as present before it runs.
  return name_known(impl_->connection, "NameHasOwner") ||
         name_known(impl_->connection, "ListActivatableNames");
}

void DbusNotificationCenter::post(const std::string& id, const std::string& title,
                                  const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are listed as pairs of key and label: this is the key that comes back on a click, and
  // the empty string after it is its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!impl_->identity.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(impl_->identity.desktop_entry.c_str()));
  // A service with "body-markup" reads the body as markup; ours is plain text.
  gchar* escaped = body_is_markup(impl_->connection)
                       ? g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))
                       : g_strdup(body.c_str());
  // The call consumes the parameters along with both builders, so only the escaped text is left to
  // free. The 0 asks for a new notification instead of replacing one, and -1 leaves the display
  // time to the service.
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->connection, kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", "Orvanel", 0u, impl_->identity.icon.c_str(), title.c_str(), escaped,
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  g_free(escaped);
  // A failed post is silent: the caller gets no error, and no number is recorded.
  if (!reply)
    return;
  guint32 number = 0;
  g_variant_get(reply, "(u)", &number);
  g_variant_unref(reply);
  // The lock is taken only after the blocking calls, so a slow service does not hold up the signal
  // callbacks or set_click_handler.
  std::lock_guard lock(impl_->mutex);
  impl_->ids[number] = id;
}

// Replaces the handler for notifications already shown as well, since it is looked up at the click
// and not at the post.
void DbusNotificationCenter::set_click_handler(ClickHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_click = std::move(handler);
}

}  // namespace ov
