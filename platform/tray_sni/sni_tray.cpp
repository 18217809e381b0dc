/*
 * Shows a tray icon with a menu on Linux panels by exporting two D-Bus objects, one for the icon
 * and one for its menu, and telling the panel's watcher service about them. The setters change one
 * shared state and then emit a signal; the host answers the signal by calling back to read the new
 * values, so data is pulled rather than pushed. Clicks come in as method calls and end in the
 * caller's callbacks. GLib delivers these calls through the main context that was the thread's
 * default when start ran, so a running main loop is needed, and the state has no lock.
 */
#include "tray_sni/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov::tray {
namespace {

// The watcher is given only a bus name, and hosts then look for the item at this conventional
// path, so another path would leave the icon unfound.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property, so the export and the property have to
// share the constant.
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the bus name to watch and as the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it dispatches them, so the argument
// types here must agree with the format strings in item_call and the value types in item_property.
// A property added here also needs a branch in item_property, or reading it gives an error.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The signatures here must match what menu_call unpacks and returns. A method added here without a
// branch there is answered with UnknownMethod.
constexpr const char* kMenuXml = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
  </interface>
</node>)XML";

// One entry of the menu as the host sees it; id 0 is the root. A click names an entry by its
// number and carries no layout revision, so a host may send one for a layout it showed before
// a rebuild: a number therefore names one entry for the life of the process (see `number_for`),
// and a number the current menu does not hold does nothing.
struct Entry {
  shell::MenuItem::Kind kind = shell::MenuItem::Kind::item;
  // The program's own id, handed to on_menu on a click. It is separate from the number the host
  // uses, and an empty one makes the entry do nothing when clicked.
  std::string item_id;
  std::string label;
  bool enabled = true;
  // Numbers of the child entries in display order, each a key of the same entries map.
  std::vector<int> children;
};

// The label shows "&&" as "&"; the menu protocol reads "_" as a mnemonic mark, so a literal one
// is doubled.
std::string menu_label(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A pair is consumed as one: "Save && exit_now" becomes "Save & exit__now". A single "&" is
    // copied unchanged, so "A&B" stays as it is.
    if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (label[i] == '_') {
      out += "__";
    } else {
      out += label[i];
    }
  }
  return out;
}

// One picture as the item sends it: ARGB32 pixels in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  // Four bytes per pixel in the order alpha, red, green, blue, rows from the top without padding,
  // so the size is width * height * 4.
  std::vector<std::uint8_t> argb;
};

// Packs the pictures into the array type that the icon properties share. An empty list is valid
// and gives an empty array, which item_property uses for the states that have no picture.
GVariant* pixmap_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  // The type is given in full because it could not be inferred from an array with no elements.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    // The bytes are copied into the variant, so the reply does not depend on the Pixmap staying
    // alive. The "@ay" below takes over the new variant's floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Decodes the whole picture in one write and converts it to the item's pixel order. Data that is
// cut short or not PNG comes back as an error with GdkPixbuf's message.
Result<Pixmap> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // Closing is part of decoding: it tells the loader that no more data follows, and an incomplete
  // picture is reported only then.
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = error ? error->message : "not a picture";
    if (error) g_error_free(error);
    // A loader has to be closed before its last reference goes, also after a failed write. The
    // error is dropped here because the first one is already in text.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(text);
  }
  Pixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(pixbuf);
  pixmap.height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  pixmap.argb.resize(static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      // Rows are stepped by stride, not width * channels, because GdkPixbuf may pad the end of a
      // row.
      const guint8* p = pixels + y * stride + x * channels;
      // The target has no padding: at width 16, the pixel x = 3, y = 2 starts at byte (2 * 16 + 3)
      // * 4 = 140.
      std::uint8_t* q = &pixmap.argb[(static_cast<std::size_t>(y) * pixmap.width + x) * 4];
      // RGBA becomes ARGB byte by byte, which gives network order on any processor: 255, 0, 0, 128
      // is stored as 128, 255, 0, 0. A picture without an alpha channel has no fourth byte to read
      // and counts as opaque.
      q[0] = alpha ? p[3] : 255;
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  // The pixbuf belongs to the loader, so the loader is released only after the pixels are copied.
  g_object_unref(loader);
  return pixmap;
}

}  // namespace

// The state behind the tray. GLib holds its raw address as callback data for both exported
// objects, the name watch and the registration call, so it must stay at one address until the
// destructor has undone these.
struct SniTray::Impl {
  SniTrayOptions options;
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watch = 0;
  // True once the watcher has accepted the item, and false again when the watcher's name
  // disappears.
  bool registered = false;
  // The protocol's own word, sent to the host as it stands: "Active" when shown, "Passive" when
  // hidden.
  std::string status = "Active";
  std::string tooltip;
  std::string icon_name;
  std::string icon_theme_path;
  std::vector<Pixmap> pixmaps;
  bool right_to_left = false;
  // Whether a watcher owns its name: none until the bus has answered.
  std::optional<bool> host;
  // What the current menu holds, by number. The root is present even before a menu is set, so a
  // host that asks early gets an empty layout rather than an error.
  std::map<int, Entry> entries{{0, Entry{}}};
  // Raised with each change to the layout, before LayoutUpdated is sent, so a host that asks after
  // the signal gets the number it was told.
  guint32 revision = 1;
  // Every entry ever shown, by its place in the menu tree (see `entry_key`), and the next
  // number to give; never reset.
  std::map<std::string, int> numbers;
  int next_number = 1;

  // Broadcasts to whoever listens, as no destination is given. A floating args is consumed by the
  // call, and null stands for a signal without arguments. A failure to send is ignored.
  void signal(const char* path, const char* interface, const char* name, GVariant* args) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, name, args, nullptr);
  }

  void host_changed(bool present) {
    // An empty optional equals neither true nor false, so the first answer is reported even when
    // it is "no watcher". After that only a change is passed on.
    if (host == present) return;
    host = present;
    if (options.on_host_changed) options.on_host_changed(present);
  }

  // Asks the watcher to list this item under the connection's unique name. The call does not
  // block; registered changes when the reply arrives. After an error or the 5000 ms timeout
  // nothing is retried until the watcher appears anew.
  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            static_cast<Impl*>(data)->registered = true;
            g_variant_unref(reply);
          } else {
            // The failure branch must not touch data: the destructor cancels a pending call, and
            // its callback then arrives when the Impl is already gone.
            g_error_free(error);
          }
        },
        this);
  }

  // The same entry keeps its number across rebuilds: an item by its id under its parent's key;
  // an entry without an id (a title, a separator) by its kind and place, since nothing happens
  // when one of those is clicked. An id repeated under one parent gets a key of its own.
  static std::string entry_key(const std::string& parent_key, const shell::MenuItem& item,
                               std::size_t place, std::map<std::string, int>& seen) {
    // An item "open" inside a top-level submenu "file" gets "/id:file/id:open". Entries without an
    // id use their position, so inserting something before a separator gives it a new number.
    std::string key = parent_key + '/';
    if (item.id.empty())
      key += std::to_string(static_cast<int>(item.kind)) + '#' + std::to_string(place);
    else
      key += "id:" + item.id;
    // The count is kept under the key without a suffix: the first "open" keeps "/id:open", the
    // second gets "/id:open#1", the third "/id:open#2".
    if (int repeat = seen[key]++; repeat > 0)
      key += '#' + std::to_string(repeat);
    return key;
  }

  int number_for(const std::string& key) {
    // The number is stored only if the key is new, so an entry that was removed and later returns
    // gets its old number back.
    auto [it, added] = numbers.try_emplace(key, next_number);
    if (added)
      ++next_number;
    return it->second;
  }

  // Adds one level of the menu below parent and goes down into submenus. The parent must already
  // be in entries with no children, as set_menu arranges for the root; otherwise the new children
  // are appended to the old ones.
  void add_entries(int parent, const std::string& parent_key, const shell::Menu& menu) {
    // One map per level is enough, because the parent's key is already part of each key.
    std::map<std::string, int> seen;
    for (std::size_t place = 0; place < menu.size(); ++place) {
      const auto& item = menu[place];
      const std::string key = entry_key(parent_key, item, place, seen);
      const int id = number_for(key);
      Entry entry;
      entry.kind = item.kind;
      entry.item_id = item.id;
      entry.label = menu_label(item.label);
      entry.enabled = item.enabled;
      // Stored before the recursion, which appends the children's numbers to this very entry.
      entries[id] = entry;
      entries[parent].children.push_back(id);
      if (item.kind == shell::MenuItem::Kind::submenu) add_entries(id, key, item.children);
    }
  }

  // Builds the property set of one entry for both the layout and the property queries. The id must
  // be in entries, since at() throws otherwise. The names a host asks for are not looked at: it
  // gets the full set.
  GVariant* properties(int id) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const Entry& entry = entries.at(id);
    // The root has the default kind, item, so it is recognised by its number; it has children to
    // show but no label or enabled state.
    if (id == 0 || entry.kind == shell::MenuItem::Kind::submenu) {
      g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (id != 0 && entry.kind == shell::MenuItem::Kind::separator) {
      g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    } else if (id != 0) {
      // Right-to-left marks at both ends: a host that lays its menus out left to right whatever
      // the menu says (Qt's) still ends an Arabic label with its "…" on the left.
      const std::string label = right_to_left ? "\u200F" + entry.label + "\u200F" : entry.label;
      g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(label.c_str()));
      g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    return g_variant_builder_end(&builder);
  }

  // Builds the subtree from id down. A negative depth means no limit and is passed on as -1; 0
  // gives the entry alone, and 1 gives it with its children but not theirs. A submenu cut off by
  // the limit still says that it has children, so the host can ask for them.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : entries.at(id).children) {
        g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1));
      }
    }
    // The "av" in the format takes the open builder itself and ends it, so children is not ended
    // separately.
    return g_variant_new("(i@a{sv}av)", id, properties(id), &children);
  }

  void clicked(int id) {
    auto it = entries.find(id);
    // A host may still send the number of an entry that a rebuild has removed; it is dropped here
    // without an error.
    if (it == entries.end() || id == 0) return;
    const Entry& entry = it->second;
    // Checked here as well as in the host, because a click sent before the entry was disabled can
    // arrive afterwards.
    if (entry.kind != shell::MenuItem::Kind::item || !entry.enabled || entry.item_id.empty()) return;
    if (options.on_menu) options.on_menu(entry.item_id);
  }

  // Answers the host's reads from the current state. Null means an unknown name, which
  // on_item_property turns into a D-Bus error.
  GVariant* item_property(const char* name) const {
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(options.id.c_str());
    if (n == "Title") return g_variant_new_string(options.title.c_str());
    if (n == "Status") return g_variant_new_string(status.c_str());
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(icon_name.c_str());
    if (n == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    // No overlay and no attention state; Qt hosts (LXQt) ask for every one of them.
    if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmap_variant({});
    if (n == "IconPixmap") return pixmap_variant(pixmaps);
    if (n == "ToolTip") {
      // The fields are icon name, pictures, title and body. The text goes into the title, and the
      // others stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant({}), tooltip.c_str(), "");
    }
    // False tells the host that a plain click has an action of its own, so it sends Activate
    // instead of just opening the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  GVariant* menu_property(const char* name) const {
    std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string(right_to_left ? "rtl" : "ltr");
    if (n == "Status") return g_variant_new_string("normal");
    // A null array with length 0 makes a typed empty list of strings.
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Every call gets exactly one reply, also the ones that do nothing; without it the host would
  // wait until its own timeout.
  void item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string m = method;
    if (m == "Activate") {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      // Replied to before the callback runs, so the host does not wait for whatever the program
      // does on a click.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (options.on_activate) options.on_activate(x, y);
      return;
    }
    // The host shows the menu itself for ContextMenu; the other clicks and scrolling do nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Serves the menu protocol. Each branch replies once, and clicks are acted on only after their
  // reply has gone out.
  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      // layout looks entries up with at(), so an unknown parent has to be turned away first.
      if (!entries.contains(parent)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such item");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = g_variant_get_child_value(params, 0);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      gsize n = 0;
      const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
      for (gsize i = 0; i < n; ++i) {
        // Unknown numbers are left out of the answer, and the known ones are still returned.
        if (entries.contains(list[i])) g_variant_builder_add(&builder, "(i@a{sv})", list[i], properties(list[i]));
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = entries.contains(id) ? g_variant_lookup_value(properties(id), name, nullptr) : nullptr;
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // Copied because event points into params, which belongs to the invocation and may be freed
      // with it once the reply is given.
      std::string kind = event;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (kind == "clicked") clicked(id);
    } else if (m == "EventGroup") {
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(a(isvu))", &iter);
      gint32 id = 0;
      const char* event = nullptr;
      GVariant* data = nullptr;
      guint32 time = 0;
      std::vector<int> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // The loop frees data at each step and after the last one, so it has to run to its end;
      // leaving it early would mean freeing data by hand.
      while (g_variant_iter_loop(iter, "(i&svu)", &id, &event, &data, &time)) {
        if (!entries.contains(id)) g_variant_builder_add(&errors, "i", id);
        // Clicks are gathered first and run after the reply. Each number is looked up again at
        // that point, so if the first click's handler rebuilds the menu, the later ones are
        // checked against the new menu.
        if (std::string(event) == "clicked") clicks.push_back(id);
      }
      g_variant_iter_free(iter);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (int c : clicks) clicked(c);
    } else if (m == "AboutToShow") {
      // No refresh is needed before showing, because changes are announced through LayoutUpdated
      // when they happen.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32)),
                                                                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32))));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }
};

namespace {

// GDBus takes plain function pointers, so this and the three functions below recover the Impl from
// the callback data and pass the call on.
void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<SniTray::Impl*>(data)->item_call(method, params, invocation);
}

GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                           gpointer data) {
  GVariant* value = static_cast<SniTray::Impl*>(data)->item_property(name);
  // GDBus requires an error to be set when a property getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<SniTray::Impl*>(data)->menu_call(method, params, invocation);
}

GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                           gpointer data) {
  GVariant* value = static_cast<SniTray::Impl*>(data)->menu_property(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// The setter is null because the properties are declared read-only.
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_property, nullptr, {}};

// Exports one object from its XML and returns the registration number. 0 means failure, with the
// reason in error_text. The data pointer is kept without ownership and must outlive the
// registration.
guint register_object(GDBusConnection* bus, const char* path, const char* xml, const GDBusInterfaceVTable* vtable,
                      gpointer data, std::string& error_text) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (!node) {
    error_text = error->message;
    g_error_free(error);
    return 0;
  }
  guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, data, nullptr, &error);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go at once.
  g_dbus_node_info_unref(node);
  if (!id) {
    error_text = error->message;
    g_error_free(error);
  }
  return id;
}

}  // namespace

Result<std::unique_ptr<SniTray>> SniTray::start(SniTrayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  GError* error = nullptr;
  if (impl->options.bus_address.empty()) {
    // Only a session bus that exists: GLib would otherwise launch a bus daemon of its own,
    // which outlives the program and which no panel listens on.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    std::string user_bus = runtime ? std::string(runtime) + "/bus" : std::string();
    // An address that is set but empty counts as unset. The socket in the runtime folder is the
    // other place where GLib finds an existing session bus.
    if ((!address || !*address) && (user_bus.empty() || !g_file_test(user_bus.c_str(), G_FILE_TEST_EXISTS))) {
      return fail("no session bus");
    }
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    // A given address gets a private connection. The message bus flag makes GLib say hello to the
    // bus, which is what gives the connection the unique name used for registration.
    impl->bus = g_dbus_connection_new_for_address_sync(
        impl->options.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!impl->bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(text);
  }
  std::string text;
  impl->item_registration = register_object(impl->bus, kItemPath, kItemXml, &kItemVTable, impl.get(), text);
  // If the first export fails, the second is not tried: its number stays 0 and text keeps the
  // first error, so the one check further down covers both.
  if (impl->item_registration) {
    impl->menu_registration = register_object(impl->bus, kMenuPath, kMenuXml, &kMenuVTable, impl.get(), text);
  }
  // Made before that check so that a failure runs the destructor, which withdraws an item that was
  // already exported and releases the bus.
  std::unique_ptr<SniTray> tray(new SniTray(std::move(impl)));
  if (!tray->impl_->menu_registration) return fail(text);
  // Register now if a watcher runs, and again each time one (re)appears.
  tray->impl_->watch = g_bus_watch_name_on_connection(
      tray->impl_->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The call only goes out here. The reply needs another turn of the main loop, so when
        // on_host_changed reports true the item is not yet registered.
        self->register_with_watcher();
        self->host_changed(true);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A restarted watcher knows nothing of earlier items; the flag stays false until the
        // handler above has registered again and been accepted.
        self->registered = false;
        self->host_changed(false);
      },
      tray->impl_.get(), nullptr);
  return tray;
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SniTray::~SniTray() {
  // Cancelled first, so that a registration still under way ends in the branch of its callback
  // that leaves the Impl alone.
  g_cancellable_cancel(impl_->cancellable);
  g_object_unref(impl_->cancellable);
  if (!impl_->bus) return;
  // The watch and both exports hold the Impl's address, so they are removed here, before impl_ is
  // destroyed.
  if (impl_->watch) g_bus_unwatch_name(impl_->watch);
  if (impl_->item_registration) g_dbus_connection_unregister_object(impl_->bus, impl_->item_registration);
  if (impl_->menu_registration) g_dbus_connection_unregister_object(impl_->bus, impl_->menu_registration);
  // Sends the messages still queued before this reference to the connection is dropped.
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
  g_object_unref(impl_->bus);
}

Status SniTray::set_menu(const shell::Menu& menu) {
  // Starts again from a bare root, while numbers and next_number are kept so that returning
  // entries get the numbers they had.
  impl_->entries = {{0, Entry{}}};
  impl_->add_entries(0, "", menu);
  ++impl_->revision;
  // Parent 0 tells the host that the whole tree may have changed.
  impl_->signal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", impl_->revision, 0));
  return {};
}

Status SniTray::set_icon(const shell::TrayIcon& icon) {
  // Decoded into a local list first: if one picture fails, the old icon stays complete and no
  // signal is sent.
  std::vector<Pixmap> pixmaps;
  for (const auto& png : icon.pngs) {
    auto pixmap = decode_png(png);
    if (!pixmap) return pixmap.error();
    pixmaps.push_back(std::move(pixmap).value());
  }
  impl_->icon_name = icon.name;
  impl_->icon_theme_path = icon.theme_folder;
  impl_->pixmaps = std::move(pixmaps);
  impl_->signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
  return {};
}

void SniTray::set_right_to_left(bool right_to_left) {
  if (impl_->right_to_left == right_to_left) return;
  impl_->right_to_left = right_to_left;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  // The direction is a property of the menu object, so it is announced by the standard property
  // signal with the new value inside.
  g_variant_builder_add(&changed, "{sv}", "TextDirection", g_variant_new_string(right_to_left ? "rtl" : "ltr"));
  impl_->signal(kMenuPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(sa{sv}as)", "com.canonical.dbusmenu", &changed, nullptr));
  // The labels change too, as properties adds or drops the marks at their ends, so the host also
  // has to fetch the layout again.
  ++impl_->revision;
  impl_->signal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", impl_->revision, 0));
}

// Nothing is changed here; the signal alone makes the host read the icon properties again.
void SniTray::redraw_icon() { impl_->signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr); }

void SniTray::set_tooltip(std::string text) {
  impl_->tooltip = std::move(text);
  impl_->signal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
}

// Hiding changes only the status. The item stays exported and registered, so showing it again
// needs no new registration.
void SniTray::set_visible(bool visible) {
  std::string status = visible ? "Active" : "Passive";
  if (status == impl_->status) return;
  impl_->status = status;
  impl_->signal(kItemPath, "org.kde.StatusNotifierItem", "NewStatus", g_variant_new("(s)", status.c_str()));
}

// The same name that was sent to the watcher, copied because the connection owns the original.
std::string SniTray::bus_name() const { return g_dbus_connection_get_unique_name(impl_->bus); }

bool SniTray::registered() const { return impl_->registered; }

// Empty until the bus has first answered, which a caller should tell apart from false, a known
// absence.
std::optional<bool> SniTray::host_present() const { return impl_->host; }

}  // namespace ov::tray
