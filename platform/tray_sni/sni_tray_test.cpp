/*
 * Drives a real SniTray against a private bus, with a Watcher playing the panel: the tests push
 * icon, menu and state in through the setters and read them back over D-Bus as a host would.
 * Clicks travel the other way, as Event, EventGroup or Activate calls whose callbacks fill vectors
 * in the fixture. Tray and watcher share one thread and the default main context, so answers and
 * callbacks arrive only while that context is turned, by spin_until or inside Watcher::call. The
 * last test leaves the private bus out and checks that start fails when there is no session bus.
 */
#include "tray_sni/sni_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>

#include "testing/private_bus.h"
#include "tray_sni/testing/sni_watcher.h"

namespace ov::tray {
namespace {

using testing::spin_until;
using testing::Watcher;

// A file that cannot be opened yields an empty vector, not an error, so a wrong source root shows
// up only in the caller's checks.
std::vector<std::uint8_t> read_icon() {
  std::ifstream in(std::string(ORVANEL_SOURCE_ROOT) + "/ui/icon.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bus and the two vectors are members, so they outlive the tray, a local of each test body,
// whose callbacks write into them through `this`.
class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.ok()) << bus_.error(); }

  // Uses EXPECT because a fatal gtest assertion needs a function returning void. On failure the
  // result is null, so callers assert the pointer before they use it.
  std::unique_ptr<SniTray> start_tray() {
    SniTrayOptions options;
    // An empty address would mean the session bus, and the test item would appear on the real
    // panel of whoever runs the tests.
    options.bus_address = bus_.address();
    options.on_activate = [this](int x, int y) { activations_.emplace_back(x, y); };
    options.on_menu = [this](std::string_view id) { menu_clicks_.emplace_back(id); };
    auto tray = SniTray::start(std::move(options));
    EXPECT_TRUE(tray) << (tray ? "" : tray.error().text);
    return tray ? std::move(*tray) : nullptr;
  }

  ov::testing::PrivateBus bus_;
  std::vector<std::pair<int, int>> activations_;
  std::vector<std::string> menu_clicks_;
};

TEST_F(SniTrayTest, RegistersAndAnswersTheHost) {
  // Declared before the tray, so the tray is destroyed first, while its watcher still holds the
  // name.
  Watcher watcher(bus_.address());
  ASSERT_TRUE(watcher.start());
  auto tray = start_tray();
  ASSERT_TRUE(tray);
  // The watcher records the name before it replies, so once registered() is true the list is
  // filled. It must hold exactly one entry: registering twice would fail the next check.
  ASSERT_TRUE(spin_until([&] { return tray->registered(); }));
  ASSERT_EQ(watcher.registered, std::vector<std::string>{tray->bus_name()});

  const shell::TrayIcon icon{"orvanel-test-symbolic", "/data/icons", {read_icon()}};
  ASSERT_TRUE(tray->set_icon(icon));
  // A picture that does not decode changes nothing.
  EXPECT_FALSE(tray->set_icon({"other", "", {read_icon(), {1, 2, 3}}}));
  tray->set_tooltip("Orvanel: waiting");
  using Kind = shell::MenuItem::Kind;
  shell::Menu menu{
      {Kind::item, "", "Phones", false, {}},
      {Kind::submenu, "", "Pixel && Co_1", true, {{Kind::item, "disconnect:abc", "Disconnect", true, {}}}},
      {Kind::separator, "", "", true, {}},
      {Kind::item, "quit", "Quit", true, {}},
  };
  ASSERT_TRUE(tray->set_menu(menu));

  GVariant* title = watcher.property(tray->bus_name(), "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Orvanel");
  g_variant_unref(title);
  GVariant* tooltip = watcher.property(tray->bus_name(), "ToolTip");
  ASSERT_TRUE(tooltip);
  const char* tip_text = nullptr;
  // The text is expected in the third field, the tooltip's title; null destinations skip the
  // fields that are not checked. "&s" borrows from the tuple, so tip_text has to be compared
  // before the tuple is released.
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_text, nullptr);
  EXPECT_STREQ(tip_text, "Orvanel: waiting");
  g_variant_unref(tooltip);
  // These must still be the first icon's values. The refused set_icon carried another name, an
  // empty folder and one good picture ahead of the bad one, so a half-applied update would show
  // here or in the pixmap count.
  for (const auto& [property, expected] : {std::pair{"IconName", "orvanel-test-symbolic"},
                                          std::pair{"IconThemePath", "/data/icons"}}) {
    GVariant* value = watcher.property(tray->bus_name(), property);
    ASSERT_TRUE(value) << property;
    EXPECT_STREQ(g_variant_get_string(value, nullptr), expected);
    g_variant_unref(value);
  }
  GVariant* pixmap = watcher.property(tray->bus_name(), "IconPixmap");
  ASSERT_TRUE(pixmap);
  ASSERT_EQ(g_variant_n_children(pixmap), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  // ARGB32 takes four bytes a pixel: 128 * 128 * 4 = 65536.
  EXPECT_EQ(g_variant_get_size(bytes), 128u * 128u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmap);

  tray->set_visible(false);
  GVariant* status = watcher.property(tray->bus_name(), "Status");
  ASSERT_TRUE(status);
  EXPECT_STREQ(g_variant_get_string(status, nullptr), "Passive");
  g_variant_unref(status);

  // The menu as the host reads it.
  GVariant* layout = watcher.call(tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // Parent 0 with depth -1 asks for the whole tree below the root, and the empty name list for all
  // properties.
  ASSERT_TRUE(layout);
  // Printed as text so that labels can be searched for without unpacking the nested variants;
  // GVariant prints strings in quotes, which the patterns below include to match whole labels.
  gchar* printed = g_variant_print(layout, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  // In the shell's labels "&&" stands for one ampersand, while dbusmenu takes a single underscore
  // as the access key mark, so "Pixel && Co_1" has to go out as "Pixel & Co__1".
  EXPECT_NE(text.find("'Pixel & Co__1'"), std::string::npos) << text;
  EXPECT_NE(text.find("'separator'"), std::string::npos) << text;
  EXPECT_NE(text.find("'Disconnect'"), std::string::npos) << text;

  // Ids in walk order: 1 title, 2 submenu, 3 its item, 4 separator, 5 quit.
  for (int id : {1, 2, 3, 5, 99}) {
    // Only 3 and 5 may reach on_menu. Number 1 is disabled and has no item id, 2 merely opens its
    // submenu, and 99 was never handed out. A call that fails returns null, hence the check before
    // the unref.
    GVariant* r = watcher.call(tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"disconnect:abc", "quit"}));

  GVariant* r = watcher.call(tray->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 1800, 12));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  EXPECT_EQ(activations_, (std::vector<std::pair<int, int>>{{1800, 12}}));
}

// The host sends clicks by entry number, without the layout revision, so a click can come for
// a menu that was rebuilt meanwhile.
TEST_F(SniTrayTest, AClickForAnEarlierLayoutReachesTheSameItemOrNothing) {
  Watcher watcher(bus_.address());
  ASSERT_TRUE(watcher.start());
  auto tray = start_tray();
  ASSERT_TRUE(tray);
  using Kind = shell::MenuItem::Kind;
  // Two connected phones both hold an item with the id "home", so an item id alone does not tell
  // entries apart. The line shown for a disconnected phone is disabled and has an empty id.
  const auto phone = [](const std::string& id, bool connected) {
    shell::MenuItem submenu{Kind::submenu, "phone:" + id, id, true, {}};
    if (connected) {
      submenu.children = {{Kind::item, "home", "Show connection", true, {}},
                          {Kind::item, "disconnect:" + id, "Disconnect", true, {}}};
    } else {
      submenu.children = {{Kind::item, "", "On your phone, choose this computer", false, {}}};
    }
    return submenu;
  };
  // The phones sit in the middle, so adding, removing or connecting one shifts the place of
  // everything after it.
  const auto menu = [&](std::vector<shell::MenuItem> phones) {
    shell::Menu out{{Kind::item, "", "Phones", false, {}}};
    out.insert(out.end(), phones.begin(), phones.end());
    out.push_back({Kind::separator, "", "", true, {}});
    out.push_back({Kind::item, "add", "Add phone…", true, {}});
    out.push_back({Kind::item, "settings", "Settings…", true, {}});
    out.push_back({Kind::separator, "", "", true, {}});
    out.push_back({Kind::item, "quit", "Quit", true, {}});
    return out;
  };
  // The number of each entry as the host reads the layout now, by label path.
  const auto numbers = [&] {
    // Keyed by path because labels repeat between phones: "/ann/Disconnect" and "/bo/Disconnect"
    // are separate keys. Entries without a label, such as separators, are left out. A failed call
    // gives an empty map.
    std::map<std::string, int> out;
    GVariant* reply = watcher.call(tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    // A std::function, captured by reference, lets the lambda call itself for the children.
    std::function<void(GVariant*, const std::string&)> walk = [&](GVariant* node, const std::string& path) {
      gint32 id = 0;
      GVariant* props = nullptr;
      GVariant* children = nullptr;
      // A layout node is its number, its properties and an array of children. The two "@" fields
      // come back as references of their own, released at the end of the walk.
      g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
      const char* label = nullptr;
      std::string here = path;
      if (g_variant_lookup(props, "label", "&s", &label)) {
        here += "/" + std::string(label);
        out[here] = id;
      }
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is boxed in a variant, so it takes two steps and two references to reach the
        // node inside.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        walk(child, here);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(props);
      g_variant_unref(children);
    };
    // The reply's child 0 is the layout revision; the root node is child 1.
    GVariant* root = g_variant_get_child_value(reply, 1);
    walk(root, "");
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  };
  // Sends the same click by both routes a host may use, Event and then EventGroup, so a click that
  // reaches an item appears twice in menu_clicks_.
  const auto click = [&](int id) {
    GVariant* r = watcher.call(tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    GVariant* group = watcher.call(
        tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
        g_variant_new_parsed("([(%i, 'clicked', <0>, uint32 0)],)", id));
    if (group) g_variant_unref(group);
  };

  // A saved phone is forgotten; the host still shows the menu with it. With numbers by place,
  // the old "Settings…" number became Quit's.
  ASSERT_TRUE(tray->set_menu(menu({phone("ann", false)})));
  const auto with_ann = numbers();
  ASSERT_TRUE(with_ann.contains("/Settings…"));
  ASSERT_TRUE(tray->set_menu(menu({})));
  click(with_ann.at("/Settings…"));
  // This entry is gone and had no item id, so it must add nothing to the two clicks from
  // Settings….
  click(with_ann.at("/ann/On your phone, choose this computer"));
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"settings", "settings"}));

  // Two phones connected, then Ann drops and goes below Bo: her old Disconnect must not reach
  // Bo's.
  menu_clicks_.clear();
  ASSERT_TRUE(tray->set_menu(menu({phone("ann", true), phone("bo", true)})));
  const auto before = numbers();
  ASSERT_TRUE(before.contains("/ann/Disconnect"));
  ASSERT_TRUE(tray->set_menu(menu({phone("bo", true), phone("ann", false)})));
  const auto after = numbers();
  // This entry is no longer in the menu, so the click must be dropped; only Bo's click, whose
  // entry moved up but stayed, may arrive.
  click(before.at("/ann/Disconnect"));
  click(before.at("/bo/Disconnect"));
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"disconnect:bo", "disconnect:bo"}));
  // What stayed keeps its number; a number that went is not given to another entry.
  EXPECT_EQ(after.at("/Settings…"), with_ann.at("/Settings…"));
  EXPECT_EQ(after.at("/ann"), before.at("/ann"));
  // The paths that vanished are Ann's "Show connection" and "Disconnect". Her new disabled line
  // must have got a number of its own, not one of theirs.
  for (const auto& [label, number] : before) {
    if (!after.contains(label)) {
      for (const auto& [other, taken] : after) EXPECT_NE(taken, number) << label << " reused by " << other;
    }
  }

  // Ann connected again: her entries come back under their old numbers.
  menu_clicks_.clear();
  ASSERT_TRUE(tray->set_menu(menu({phone("ann", true), phone("bo", true)})));
  // The number was read two set_menu calls ago and the layout is not read again, as with a host
  // that still shows the old menu.
  click(before.at("/ann/Disconnect"));
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"disconnect:ann", "disconnect:ann"}));
}

// An Arabic menu says it reads right to left, and each label is marked so, for hosts that lay
// menus out left to right regardless.
TEST_F(SniTrayTest, ARightToLeftMenuSaysSoAndMarksItsLabels) {
  Watcher watcher(bus_.address());
  ASSERT_TRUE(watcher.start());
  auto tray = start_tray();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(spin_until([&] { return tray->registered(); }));
  ASSERT_TRUE(tray->set_menu({{shell::MenuItem::Kind::item, "add", "إضافة هاتف…", true, {}}}));
  // Returns the TextDirection property and the label of the first entry; a part whose call failed
  // stays an empty string.
  auto read = [&] {
    GVariant* direction = watcher.call(tray->bus_name(), "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "com.canonical.dbusmenu", "TextDirection"));
    GVariant* layout = watcher.call(tray->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::pair<std::string, std::string> out;
    if (direction) {
      GVariant* value = nullptr;
      g_variant_get(direction, "(v)", &value);
      out.first = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
      g_variant_unref(direction);
    }
    if (layout) {
      GVariant* label = nullptr;
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      // The path down is root, children array, boxed first child, node, properties. Taking child 0
      // needs a menu with at least one entry.
      GVariant* first = g_variant_get_child_value(children, 0);
      GVariant* item = g_variant_get_variant(first);
      GVariant* props = g_variant_get_child_value(item, 1);
      if ((label = g_variant_lookup_value(props, "label", G_VARIANT_TYPE_STRING))) {
        out.second = g_variant_get_string(label, nullptr);
        g_variant_unref(label);
      }
      // Each step down returned a reference of its own, so all six are released here; the label
      // was copied into the string before.
      for (GVariant* v : {props, item, first, children, root, layout}) g_variant_unref(v);
    }
    return out;
  };
  EXPECT_EQ(read(), (std::pair<std::string, std::string>{"ltr", "إضافة هاتف…"}));
  tray->set_right_to_left(true);
  // The menu is not set again in between: changing the direction alone must alter both the
  // property and the labels already handed over. U+200F is the right-to-left mark, expected at
  // both ends.
  EXPECT_EQ(read(), (std::pair<std::string, std::string>{"rtl", "\u200Fإضافة هاتف…\u200F"}));
}

TEST_F(SniTrayTest, StartsWithoutAHostAndRegistersWhenOneAppears) {
  auto tray = start_tray();
  ASSERT_TRUE(tray);
  tray->set_tooltip("no host yet");
  // Fifty turns that do not block give pending bus answers a chance to arrive; without them,
  // registered() would be false merely because nothing had run yet.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(tray->registered());
  Watcher watcher(bus_.address());
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(spin_until([&] { return tray->registered(); }));
  EXPECT_EQ(watcher.registered, std::vector<std::string>{tray->bus_name()});
}

// The program learns whether anything can show the icon, first when the bus has answered, then
// each time a watcher comes or goes (a panel that restarts).
TEST_F(SniTrayTest, SaysWhenAWatcherComesAndGoes) {
  // Declared before the tray, because the callback holds a reference to it and may run for as long
  // as the tray lives.
  std::vector<bool> changes;
  SniTrayOptions options;
  options.bus_address = bus_.address();
  options.on_host_changed = [&](bool present) { changes.push_back(present); };
  auto started = SniTray::start(std::move(options));
  ASSERT_TRUE(started) << started.error().text;
  auto& tray = **started;
  ASSERT_TRUE(spin_until([&] { return tray.host_present().has_value(); }));
  // An empty optional does not equal false, so this comparison, like the wait for false further
  // down, passes only on a definite answer that no watcher is there.
  EXPECT_EQ(tray.host_present(), false);
  {
    // The inner scope plays a panel that quits: the destructor gives up the name and drops the
    // connection.
    Watcher watcher(bus_.address());
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spin_until([&] { return tray.registered(); }));
    EXPECT_EQ(tray.host_present(), true);
  }
  ASSERT_TRUE(spin_until([&] { return tray.host_present() == false; }));
  EXPECT_FALSE(tray.registered());
  // A new watcher starts with an empty list and knows nothing of the item, so the tray has to
  // register again by itself.
  Watcher again(bus_.address());
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(spin_until([&] { return tray.registered(); }));
  EXPECT_EQ(again.registered, std::vector<std::string>{tray.bus_name()});
  // One entry for each change and no repeats: none at first, the first watcher, its end, the
  // second watcher.
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true}));
}

TEST(SniTray, WithoutASessionBusThereIsNoTrayAndNoBusIsStarted) {
  // Copied into strings at once, since the pointer g_getenv returns may not survive a later change
  // to the environment.
  std::string saved_address = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string saved_runtime = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With the address unset, GLib would still try the "bus" socket in the runtime directory; a
  // folder that does not exist closes that way too.
  g_setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", TRUE);
  auto tray = SniTray::start({});
  // EXPECT rather than ASSERT, so that a failure still reaches the lines that restore the
  // environment for the tests after it in this process.
  EXPECT_FALSE(tray);
  if (!saved_address.empty()) g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), TRUE);
  if (saved_runtime.empty()) {
    g_unsetenv("XDG_RUNTIME_DIR");
  } else {
    g_setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), TRUE);
  }
}

}  // namespace
}  // namespace ov::tray
