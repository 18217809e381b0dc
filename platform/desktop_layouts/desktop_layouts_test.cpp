// The keyboard layouts of GNOME (its input-source settings) and KDE (KWin's keyboard service):
// the list and the current layout in X11 ids with languages and names, selecting, and following
// changes made by other programs.
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "desktop_layouts/desktop_input_sources.h"
#include "desktop_layouts/gnome_input_sources.h"
#include "desktop_layouts/kde_input_sources.h"
#include "desktop_layouts/xkb_names.h"
#include "testing/wayland_desktop.h"

namespace {

using namespace std::chrono_literals;
using ov::InputSource;
using ov::desktop_layouts::GnomeInputSources;
using ov::desktop_layouts::KdeInputSources;
using ov::desktop_layouts::XkbNames;

const char* const kRules =
    "! model\n"
    "  pc105           Generic 105-key PC\n"
    "! layout\n"
    "  us              English (US)\n"
    "  de              German\n"
    "  ru              Russian\n"
    "! variant\n"
    "  nodeadkeys      de: German (no dead keys)\n"
    "  nodeadkeys      at: German (Austria, no dead keys)\n"
    "  phonetic        ru: Russian (phonetic)\n";

// Counts the watcher's calls and lets a test wait for the next.
class Changes {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool wait_beyond(int seen, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(XkbNames, DescriptionsAndTheWayBackToTheVariant) {
  const XkbNames names = XkbNames::parse(kRules);
  EXPECT_EQ(names.description("de"), "German");
  EXPECT_EQ(names.description("de", "nodeadkeys"), "German (no dead keys)");
  EXPECT_EQ(names.description("pc105"), std::nullopt);  // a model, not a layout
  EXPECT_EQ(names.variant_named("de", "German"), "");
  EXPECT_EQ(names.variant_named("de", "German (no dead keys)"), "nodeadkeys");
  // The same variant name of another layout is not this one's.
  EXPECT_EQ(names.variant_named("de", "German (Austria, no dead keys)"), std::nullopt);
  EXPECT_EQ(names.variant_named("fr", "French"), std::nullopt);
  EXPECT_EQ(ov::desktop_layouts::xkb_id("de", "nodeadkeys"), "de(nodeadkeys)");
}

GVariant* sources_value(std::initializer_list<std::pair<const char*, const char*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [type, id] : entries)
    g_variant_builder_add(&b, "(ss)", type, id);
  return g_variant_builder_end(&b);
}

class GnomeLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GnomeInputSources::available())
      GTEST_SKIP() << "GNOME's input-source settings are not installed (Debian package gsettings-desktop-schemas)";
    backend_ = g_memory_settings_backend_new();
    other_ = g_settings_new_with_backend(ov::desktop_layouts::kGnomeInputSourcesSchema, backend_);
  }
  void TearDown() override {
    if (other_ != nullptr)
      g_object_unref(other_);
    if (backend_ != nullptr)
      g_object_unref(backend_);
  }
  // What another program (GNOME Shell, the settings panel) writes.
  void set(const char* key, GVariant* value) { ASSERT_TRUE(g_settings_set_value(other_, key, value)); }

  GSettingsBackend* backend_ = nullptr;
  GSettings* other_ = nullptr;
};

TEST_F(GnomeLayouts, ListsTheSourcesWithX11IdsAndTakesTheCurrentFromTheRecentlyUsed) {
  GnomeInputSources sources(backend_, XkbNames::parse(kRules));
  set("sources", sources_value({{"xkb", "us"}, {"xkb", "de+nodeadkeys"}, {"ibus", "anthy"}}));
  auto list = sources.enabled_sources();
  ASSERT_TRUE(list);
  const std::vector<InputSource> want{
      {"us", ov::kKeyboardInputSourceCategory, true, {"en"}, "English (US)"},
      {"de(nodeadkeys)", ov::kKeyboardInputSourceCategory, true, {"de"}, "German (no dead keys)"},
      {"ibus:anthy", ov::kKeyboardInputSourceCategory, true, {}, ""}};
  EXPECT_EQ(*list, want);

  struct Case {
    const char* what;
    GVariant* mru;
    std::optional<std::string> current;
  };
  const Case cases[] = {
      {"nothing used yet: the list's first", sources_value({}), "us"},
      {"the most recently used", sources_value({{"xkb", "de+nodeadkeys"}, {"xkb", "us"}}), "de(nodeadkeys)"},
      {"a used source since removed is passed over", sources_value({{"xkb", "ru"}, {"ibus", "anthy"}}), "ibus:anthy"},
  };
  for (const Case& c : cases) {
    set("mru-sources", c.mru);
    auto current = sources.current_keyboard_source();
    EXPECT_EQ(current ? std::optional(current->id) : std::nullopt, c.current) << c.what;
  }
  set("sources", sources_value({}));
  EXPECT_EQ(sources.current_keyboard_source(), std::nullopt);
}

// GNOME Shell takes no choice of layout from another program: selecting says so and leaves the
// person's settings as they were.
TEST_F(GnomeLayouts, SelectingIsRefusedAndChangesNothing) {
  GnomeInputSources sources(backend_, XkbNames::parse(kRules));
  set("sources", sources_value({{"xkb", "us"}, {"xkb", "ru"}}));
  set("mru-sources", sources_value({{"xkb", "us"}, {"xkb", "ru"}}));
  auto list = sources.enabled_sources();
  ASSERT_TRUE(list);
  EXPECT_FALSE(sources.select((*list)[1]));
  EXPECT_EQ(sources.current_keyboard_source()->id, "us");
}

TEST_F(GnomeLayouts, TellsOfChangesOfTheListAndTheCurrentSourceUntilStopped) {
  GnomeInputSources sources(backend_, XkbNames::parse(kRules));
  Changes changes;
  sources.watch_changes(changes.callback());
  int seen = changes.count();
  set("sources", sources_value({{"xkb", "us"}, {"xkb", "ru"}}));
  ASSERT_TRUE(changes.wait_beyond(seen));
  seen = changes.count();
  set("mru-sources", sources_value({{"xkb", "ru"}}));
  ASSERT_TRUE(changes.wait_beyond(seen));
  EXPECT_EQ(sources.current_keyboard_source()->id, "ru");
  sources.watch_changes(nullptr);
  seen = changes.count();
  set("mru-sources", sources_value({{"xkb", "us"}}));
  // Another key's change, seen by a second watcher, marks the moment the first would have told.
  Changes later;
  GnomeInputSources second(backend_, XkbNames::parse(kRules));
  second.watch_changes(later.callback());
  set("sources", sources_value({{"xkb", "us"}}));
  ASSERT_TRUE(later.wait_beyond(0));
  EXPECT_EQ(changes.count(), seen);
}

// The layouts as the gsettings tool of a GNOME session writes them from another process, through
// dconf on the session's own bus: the change reaches the watcher.
TEST(GnomeLayoutsAcrossPrograms, FollowsWhatGsettingsWritesThroughDconf) {
  if (!GnomeInputSources::available())
    GTEST_SKIP() << "GNOME's input-source settings are not installed (Debian package gsettings-desktop-schemas)";
  if (!std::filesystem::exists("/usr/libexec/dconf-service"))
    GTEST_SKIP() << "dconf is not installed (Debian package dconf-service)";
  ov::testing::WaylandDesktopOptions options;
  options.portal = false;
  options.event_window = false;
  if (auto why = ov::testing::WaylandDesktop::unavailable(options); !why.empty())
    GTEST_SKIP() << why;
  ov::testing::WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  // This process reads the session's settings as a program of the session does: its bus, its
  // homes and runtime folder (each test runs in a process of its own).
  for (const std::string& entry : desktop.environment()) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name == "DBUS_SESSION_BUS_ADDRESS" || name.starts_with("XDG_") || name == "HOME")
      setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  // dconf talks on the process's shared connection to the session bus, which by default ends
  // the process when the bus goes away (at the end of the test).
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(session, nullptr);
  g_dbus_connection_set_exit_on_close(session, FALSE);
  // dconf's backend of its own, whatever backend the process chose first.
  g_settings_backend_get_default();
  GIOExtension* dconf =
      g_io_extension_point_get_extension_by_name(g_io_extension_point_lookup(G_SETTINGS_BACKEND_EXTENSION_POINT_NAME), "dconf");
  if (dconf == nullptr)
    GTEST_SKIP() << "dconf's settings backend is not installed (Debian package dconf-gsettings-backend)";
  auto* backend = static_cast<GSettingsBackend*>(g_object_new(g_io_extension_get_type(dconf), nullptr));
  {
    GnomeInputSources sources(backend);
    Changes changes;
    sources.watch_changes(changes.callback());
    int seen = changes.count();
    ASSERT_EQ(desktop.run({"gsettings", "set", "org.gnome.desktop.input-sources", "sources",
                           "[('xkb', 'us'), ('xkb', 'de+nodeadkeys')]"}),
              0);
    ASSERT_TRUE(changes.wait_beyond(seen));
    auto list = sources.enabled_sources();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].id, "de(nodeadkeys)");
    seen = changes.count();
    ASSERT_EQ(desktop.run({"gsettings", "set", "org.gnome.desktop.input-sources", "mru-sources",
                           "[('xkb', 'de+nodeadkeys'), ('xkb', 'us')]"}),
              0);
    ASSERT_TRUE(changes.wait_beyond(seen));
    EXPECT_EQ(sources.current_keyboard_source()->id, "de(nodeadkeys)");
  }
  g_object_unref(backend);
  g_object_unref(session);
}

// KWin's keyboard service on a headless KDE desktop of the test's own, with two layouts set up
// as Plasma's settings keep them.
TEST(KdeLayouts, ListsSelectsAndFollowsKWinsLayouts) {
  ov::testing::WaylandDesktopOptions options;
  options.compositor = ov::testing::WaylandCompositor::kwin;
  options.portal = false;
  options.event_window = false;
  options.home_files = {{".config/kxkbrc", "[Layout]\nLayoutList=us,de\nVariantList=,nodeadkeys\nUse=true\n"}};
  if (auto why = ov::testing::WaylandDesktop::unavailable(options); !why.empty())
    GTEST_SKIP() << why;
  ov::testing::WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      desktop.bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  {
    // KWin takes the service's name once its keyboard is set up.
    for (int i = 0; i < 3000 && !KdeInputSources::available(bus); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(KdeInputSources::available(bus)) << desktop.log("compositor");
    auto made = ov::desktop_layouts::make_desktop_input_sources("KDE", bus);
    ASSERT_NE(made, nullptr);
    KdeInputSources sources(bus);
    auto list = sources.enabled_sources();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], (InputSource{"us", ov::kKeyboardInputSourceCategory, true, {"en"}, "English (US)"}));
    EXPECT_EQ((*list)[1],
              (InputSource{"de(nodeadkeys)", ov::kKeyboardInputSourceCategory, true, {"de"}, "German (no dead keys)"}));
    EXPECT_EQ(sources.current_keyboard_source()->id, "us");

    Changes changes;
    sources.watch_changes(changes.callback());
    const int seen = changes.count();
    EXPECT_TRUE(sources.select((*list)[1]));
    EXPECT_EQ(sources.current_keyboard_source()->id, "de(nodeadkeys)");
    EXPECT_TRUE(changes.wait_beyond(seen));
    EXPECT_FALSE(sources.select(InputSource{"fr", ov::kKeyboardInputSourceCategory, true, {"fr"}, "French"}));
    sources.watch_changes(nullptr);
  }
  g_object_unref(bus);
}

TEST(DesktopInputSources, OnlyTheDesktopsThatKeepLayoutsThemselves) {
  EXPECT_EQ(ov::desktop_layouts::make_desktop_input_sources("XFCE", nullptr), nullptr);
  EXPECT_EQ(ov::desktop_layouts::make_desktop_input_sources("KDE", nullptr), nullptr);
  if (GnomeInputSources::available()) {
    // Settings of the process's own, never the developer's.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    EXPECT_NE(ov::desktop_layouts::make_desktop_input_sources("ubuntu:GNOME", nullptr), nullptr);
  }
}

}  // namespace
