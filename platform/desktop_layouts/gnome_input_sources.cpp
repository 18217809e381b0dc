/*
 * Reads GNOME's layout list and its recently used list from GSettings and turns their (type, id)
 * pairs into input sources. Every query reads the settings afresh, so no list is cached here.
 * Watching runs apart from the queries: the watcher builds a second settings object on its own
 * thread and calls back when either key changes, leaving the receiver to query again.
 */
#include "desktop_layouts/gnome_input_sources.h"

#include <gio/gio.h>

#include "x11/layout_languages.h"

namespace ov::desktop_layouts {

namespace {

using Entry = std::pair<std::string, std::string>;  // (type, id)

std::vector<Entry> read_entries(GSettings* settings, const char* key) {
  std::vector<Entry> entries;
  GVariant* value = g_settings_get_value(settings, key);
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const char* type = nullptr;
  const char* id = nullptr;
  // "&s" lends pointers into `value`, so the strings are copied into the entries before it is
  // released, and the pointers themselves are not freed.
  while (g_variant_iter_next(&iter, "(&s&s)", &type, &id))
    entries.emplace_back(type, id);
  g_variant_unref(value);
  return entries;
}

// ("xkb", "de+nodeadkeys") becomes id "de(nodeadkeys)" with the language and description looked
// up; ("ibus", "anthy") becomes "ibus:anthy" with languages and name left empty.
InputSource source_of(const Entry& entry, const XkbNames& names) {
  InputSource s;
  s.category = kKeyboardInputSourceCategory;
  s.select_capable = true;
  if (entry.first == "xkb") {
    // "de+nodeadkeys"
    const auto plus = entry.second.find('+');
    // Without a plus, `plus` is npos and substr takes the whole id as the layout.
    const std::string layout = entry.second.substr(0, plus);
    const std::string variant = plus == std::string::npos ? "" : entry.second.substr(plus + 1);
    s.id = xkb_id(layout, variant);
    s.languages = {x11::layout_language_code(layout)};
    s.name = names.description(layout, variant).value_or("");
  } else {
    s.id = entry.first + ":" + entry.second;
  }
  return s;
}

GSettings* new_settings(GSettingsBackend* backend) {
  return backend != nullptr ? g_settings_new_with_backend(kGnomeInputSourcesSchema, backend)
                            : g_settings_new(kGnomeInputSourcesSchema);
}

}  // namespace

bool GnomeInputSources::available() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr)
    return false;
  // TRUE also searches the parent schema sources. The check matters because g_settings_new aborts
  // the process when a schema is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInputSourcesSchema, TRUE);
  if (schema == nullptr)
    return false;
  g_settings_schema_unref(schema);
  return true;
}

GnomeInputSources::GnomeInputSources(GSettingsBackend* backend, XkbNames names)
    : backend_(backend != nullptr ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr),
      settings_(new_settings(backend)),
      names_(std::move(names)) {}

GnomeInputSources::~GnomeInputSources() {
  // Comes before the releases because the watcher's thread builds its settings from `backend_`.
  watcher_.stop();
  g_object_unref(settings_);
  if (backend_ != nullptr)
    g_object_unref(backend_);
}

std::optional<std::vector<InputSource>> GnomeInputSources::enabled_sources() {
  std::vector<InputSource> sources;
  for (const Entry& entry : read_entries(settings_, "sources"))
    sources.push_back(source_of(entry, names_));
  return sources;
}

std::optional<InputSource> GnomeInputSources::current_keyboard_source() {
  const std::vector<Entry> sources = read_entries(settings_, "sources");
  // The first recently used source that is still in the list; GNOME Shell starts with the
  // list's first when none is.
  for (const Entry& used : read_entries(settings_, "mru-sources")) {
    // With sources us, de and recently used ru, de, the entry ru matches nothing and de is
    // returned. Type and id must both match.
    for (const Entry& entry : sources) {
      if (entry == used)
        return source_of(entry, names_);
    }
  }
  if (sources.empty())
    return std::nullopt;
  return source_of(sources.front(), names_);
}

bool GnomeInputSources::select(const InputSource&) {
  return false;
}

void GnomeInputSources::watch_changes(std::function<void()> changed) {
  // Ends any earlier watch first, so at most one callback is active; an empty function only stops.
  watcher_.stop();
  if (!changed)
    return;
  watcher_.start("ov-gnome-layouts", [this, changed = std::move(changed)]() -> std::function<void()> {
    // Signals of a settings object come in the main context of the thread that made it.
    GSettings* settings = new_settings(backend_);
    // A heap copy owned by the signal connection: the destroy function given below deletes it when
    // the handler goes away.
    auto* call = new std::function<void()>(changed);
    g_signal_connect_data(
        settings, "changed",
        G_CALLBACK(+[](GSettings*, const char* key, gpointer data) {
          const std::string_view name(key);
          if (name == "sources" || name == "mru-sources")
            (*static_cast<std::function<void()>*>(data))();
        }),
        call, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        static_cast<GConnectFlags>(0));
    // A settings object tells only of keys it has read.
    g_variant_unref(g_settings_get_value(settings, "sources"));
    g_variant_unref(g_settings_get_value(settings, "mru-sources"));
    // Dropping the settings object also drops its handler and with it the callback copy, so `call`
    // is not deleted here.
    return [settings] { g_object_unref(settings); };
  });
}

}  // namespace ov::desktop_layouts
