/*
 * Turns the keyboard service's replies into InputSource values and selects a layout by its place
 * in the list. No list is kept between calls: current_keyboard_source() and select() fetch it
 * again, because an index means something only against the order the service has now. These calls
 * block, and a failed one comes back as nullopt or false without a reason. watch_changes() works
 * apart from them on the watcher's thread, sharing bus_ with them.
 */
#include "desktop_layouts/kde_input_sources.h"

#include <gio/gio.h>

#include "x11/layout_languages.h"

namespace ov::desktop_layouts {

namespace {

constexpr const char* kPath = "/Layouts";
constexpr const char* kInterface = "org.kde.KeyboardLayouts";
// Bounds how long one call can block its thread. select() makes up to three calls in a row.
constexpr int kCallLimitMs = 5000;

// Takes over a floating `args`, so callers never unref it; a non-null reply is theirs to unref.
// GLib checks the reply against `reply_type` and gives null on a mismatch, so callers can unpack
// it without a check of their own. The flag keeps a query from starting the service.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kKdeKeyboardService, kPath, kInterface, method, args,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs,
                                     nullptr, nullptr);
}

}  // namespace

// Asks the bus itself rather than the service, so a service that hangs still counts as available.
bool KdeInputSources::available(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kKdeKeyboardService), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  // Must be a gboolean, which is an int: "b" writes that many bytes, more than a bool holds.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

KdeInputSources::KdeInputSources(GDBusConnection* bus, XkbNames names)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))), names_(std::move(names)) {}

KdeInputSources::~KdeInputSources() {
  // Joins the watcher's thread first, as its unsubscribing still uses bus_.
  watcher_.stop();
  g_object_unref(bus_);
}

std::optional<std::vector<InputSource>> KdeInputSources::enabled_sources() {
  GVariant* reply = call(bus_, "getLayoutsList", nullptr, "(a(sss))");
  if (reply == nullptr)
    return std::nullopt;
  std::vector<InputSource> sources;
  GVariantIter* list = nullptr;
  g_variant_get(reply, "(a(sss))", &list);
  const char* short_name = nullptr;
  const char* display_name = nullptr;
  const char* long_name = nullptr;
  // The "&s" strings point into the reply's data, so they are copied into `s` before the reply is
  // released.
  while (g_variant_iter_loop(list, "(&s&s&s)", &short_name, &display_name, &long_name)) {
    InputSource s;
    s.category = kKeyboardInputSourceCategory;
    s.select_capable = true;
    // A description the rules' list does not know (a layout of the person's own) keeps the
    // short name alone.
    s.id = xkb_id(short_name, names_.variant_named(short_name, long_name).value_or(""));
    s.languages = {x11::layout_language_code(short_name)};
    s.name = long_name;
    sources.push_back(std::move(s));
  }
  g_variant_iter_free(list);
  g_variant_unref(reply);
  return sources;
}

std::optional<unsigned> KdeInputSources::current_index() {
  GVariant* reply = call(bus_, "getLayout", nullptr, "(u)");
  if (reply == nullptr)
    return std::nullopt;
  guint32 index = 0;
  g_variant_get(reply, "(u)", &index);
  g_variant_unref(reply);
  return index;
}

std::optional<InputSource> KdeInputSources::current_keyboard_source() {
  auto sources = enabled_sources();
  auto index = current_index();
  // List and index come from two calls, so the list may shrink in between: index 2 with two
  // layouts left gives nullopt.
  if (!sources || !index || *index >= sources->size())
    return std::nullopt;
  return (*sources)[*index];
}

bool KdeInputSources::select(const InputSource& source) {
  auto sources = enabled_sources();
  if (!sources)
    return false;
  for (std::size_t i = 0; i < sources->size(); ++i) {
    // Searches the fresh list, so a source from an older one is found at its present place: after
    // [us, de] became [de, us], "de" is set with 0.
    if ((*sources)[i] != source)
      continue;
    GVariant* reply = call(bus_, "setLayout", g_variant_new("(u)", static_cast<guint32>(i)), "(b)");
    if (reply == nullptr)
      return false;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    // A failed read gives nullopt, which equals no index, so it counts as not selected.
    return done != FALSE && current_index() == i;
  }
  return false;
}

void KdeInputSources::watch_changes(std::function<void()> changed) {
  watcher_.stop();
  if (!changed)
    return;
  watcher_.start("ov-kde-layouts", [this, changed = std::move(changed)]() -> std::function<void()> {
    // A heap copy owned by the subscription and deleted by its destroy callback. It runs on the
    // watcher's thread, where the subscription is made, so `changed` must be fit to run there.
    auto* call = new std::function<void()>(changed);
    // Both signals (layoutChanged, layoutListChanged) mean the same to the watcher.
    const guint id = g_dbus_connection_signal_subscribe(
        bus_, kKdeKeyboardService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
        },
        call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return [this, id] { g_dbus_connection_signal_unsubscribe(bus_, id); };
  });
}

}  // namespace ov::desktop_layouts
