#include "input_backend/input_backend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gio/gio.h>

#include "desktop_layouts/gnome_input_sources.h"
#include "input_backend/wayland_input.h"
#include "input_backend/wayland_module.h"
#include "input/permission_watch.h"
#include "portal/testing/fake_portal.h"
#include "testing/private_bus.h"
#include "testing/virtual_display.h"
#include "testing/wayland_desktop.h"
#include "wayland_input/linked_wayland_input.h"

namespace ov {
namespace {

TEST(InputBackend, WithoutAUsableDisplayInputIsRecordedAndNotAllowed) {
  // A session bus without the portal, so that the machine's own bus is never asked.
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  struct Case {
    InputBackendEnvironment env;
    std::string notice;  // a part of the one line said, empty: nothing said
  };
  const Case cases[] = {
      {{"", "", "", "", bus.address()}, ""},
      {{"", "wayland-0", "wayland", "GNOME", bus.address()},
       "offers neither XWayland nor a RemoteDesktop portal"},
      {{"", "", "wayland", "", bus.address()}, "log in to an Xorg session"},
      {{":65000", "", "x11", "", bus.address()}, "cannot open X display :65000"},
  };
  for (const Case& c : cases) {
    std::ostringstream notices;
    InputBackend backend = make_input_backend(c.env, notices, linked_wayland_input());
    EXPECT_EQ(backend.kind, InputBackendKind::recording);
    EXPECT_EQ(backend.route, InputRoute::none);
    ASSERT_NE(backend.recorder, nullptr);
    EXPECT_EQ(backend.poster.get(), backend.recorder);
    EXPECT_FALSE(backend.permission->may_post_events());
    EXPECT_EQ(backend.sources->current_keyboard_source()->languages,
              std::vector<std::string>{"en"});
    const std::string said = notices.str();
    if (c.notice.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.notice), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    }
  }
}

// The X11 backend while its server runs; once the server is gone the permission turns false
// and posting does nothing, and the process goes on.
TEST(InputBackend, ADisplayWithXTestGetsTheX11BackendUntilItGoesAway) {
  auto display = std::make_unique<testing::VirtualDisplay>();
  ASSERT_TRUE(display->ok()) << display->error();
  std::ostringstream notices;
  InputBackend backend = make_input_backend({display->name(), "", "x11"}, notices, linked_wayland_input());
  EXPECT_EQ(notices.str(), "");
  ASSERT_EQ(backend.kind, InputBackendKind::x11);
  EXPECT_EQ(backend.route, InputRoute::x11);
  EXPECT_EQ(backend.recorder, nullptr);
  install_input_backend(backend);
  EXPECT_EQ(system_input_route(), InputRoute::x11);
  EXPECT_TRUE(system_event_permission().may_post_events());
  auto current = system_input_sources().current_keyboard_source();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, "us");
  EXPECT_TRUE(backend.poster->cursor_position());
  input::PermissionWatch watch(system_event_permission(), std::chrono::milliseconds(20));
  watch.start();
  EXPECT_TRUE(watch.is_input_allowed());

  display.reset();
  EXPECT_FALSE(system_event_permission().may_post_events());
  // The watcher sees it on its next look.
  for (int i = 0; i < 200 && watch.is_input_allowed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(watch.is_input_allowed());
  auto key = backend.poster->make_key_event(0, true);
  ASSERT_NE(key, nullptr);
  backend.poster->post(*key);
  EXPECT_FALSE(backend.poster->cursor_position());
  EXPECT_FALSE(system_input_sources().enabled_sources());

  install_system_event_permission(nullptr);
  install_system_input_sources(nullptr);
  install_system_input_route(InputRoute::none);
  EXPECT_TRUE(system_event_permission().may_post_events());
}

// XTest on the XWayland server of a Wayland session: only X11 windows get the input, and the
// program says so once.
TEST(InputBackend, XTestInAWaylandSessionReachesOnlyXWaylandWindows) {
  testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  // A portal without RemoteDesktop (a desktop whose backend has none) is no way in either.
  portal::testing::FakePortal portal(bus.address(), {.remote_desktop = false});
  ASSERT_TRUE(portal.ok());
  for (const InputBackendEnvironment& env :
       {InputBackendEnvironment{display.name(), "wayland-0", "", "", bus.address()},
        InputBackendEnvironment{display.name(), "", "wayland", "", bus.address()}}) {
    std::ostringstream notices;
    InputBackend backend = make_input_backend(env, notices, linked_wayland_input());
    ASSERT_EQ(backend.kind, InputBackendKind::x11);
    EXPECT_EQ(backend.route, InputRoute::xwayland);
    const std::string said = notices.str();
    EXPECT_NE(said.find("only X11 (XWayland) windows"), std::string::npos) << said;
    EXPECT_NE(said.find("log in to an Xorg session"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  }
}

// In a GNOME Wayland session the layouts are GNOME's own settings, not XWayland's copy of them.
TEST(InputBackend, InAGnomeWaylandSessionTheLayoutsAreGnomes) {
  if (!desktop_layouts::GnomeInputSources::available())
    GTEST_SKIP() << "GNOME's input-source settings are not installed (Debian package gsettings-desktop-schemas)";
  testing::WaylandDesktopOptions options;
  options.portal = false;
  options.xwayland = true;
  options.event_window = false;
  if (auto why = testing::WaylandDesktop::unavailable(options); !why.empty())
    GTEST_SKIP() << why;
  testing::WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  setenv("XAUTHORITY", desktop.x11_authority().c_str(), 1);  // each test runs in a process of its own
  // Settings of the process's own, never the developer's.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettings* settings = g_settings_new(desktop_layouts::kGnomeInputSourcesSchema);
  g_settings_set_value(settings, "sources", g_variant_new_parsed("[('xkb', 'us'), ('xkb', 'ru')]"));
  g_settings_set_value(settings, "mru-sources", g_variant_new_parsed("[('xkb', 'ru')]"));
  std::ostringstream notices;
  InputBackend backend = make_input_backend(
      {desktop.x11_display(), desktop.wayland_display(), "wayland", "GNOME", desktop.bus_address()}, notices,
      linked_wayland_input());
  ASSERT_EQ(backend.kind, InputBackendKind::x11);
  EXPECT_EQ(backend.route, InputRoute::xwayland);
  EXPECT_NE(dynamic_cast<desktop_layouts::GnomeInputSources*>(backend.sources.get()), nullptr);
  EXPECT_EQ(backend.sources->current_keyboard_source()->id, "ru");
  g_object_unref(settings);
}

// The Wayland parts as the program links them and as the link host loads them.
struct WaylandSourceCase {
  const char* name;
  WaylandInputSource source;
};

std::vector<WaylandSourceCase> wayland_sources() {
  return {{"linked", linked_wayland_input()},
          {"module", [] { return load_wayland_module(WAYLAND_MODULE_PATH); }}};
}

// A Wayland session whose bus offers RemoteDesktop posts through the portal, also where
// XWayland is there too; nothing is asked at start, so input is not allowed yet. Asked, the
// backend's session goes to the portal (also from the module, whose thread runs its own copy of
// the session's code).
TEST(InputBackend, AWaylandSessionWithThePortalPostsThroughIt) {
  testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  portal::testing::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ok());
  // The GNOME session's layouts are GNOME's settings: the process's own, never the developer's.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettings* layouts = desktop_layouts::GnomeInputSources::available()
                           ? g_settings_new(desktop_layouts::kGnomeInputSourcesSchema)
                           : nullptr;
  if (layouts != nullptr)
    g_settings_set_value(layouts, "sources", g_variant_new_parsed("[('xkb', 'us')]"));
  std::size_t sessions_asked = 0;
  for (const WaylandSourceCase& wayland : wayland_sources()) {
    for (const InputBackendEnvironment& env :
         {InputBackendEnvironment{"", "wayland-0", "wayland", "GNOME", bus.address()},
          InputBackendEnvironment{display.name(), "wayland-0", "wayland", "KDE", bus.address()}}) {
      SCOPED_TRACE(std::string(wayland.name) + " " + env.current_desktop);
      std::ostringstream notices;
      InputBackend backend = make_input_backend(env, notices, wayland.source);
      ASSERT_EQ(backend.kind, InputBackendKind::portal);
      EXPECT_EQ(backend.route, InputRoute::portal);
      ASSERT_NE(backend.portal, nullptr);
      EXPECT_EQ(backend.recorder, nullptr);
      EXPECT_FALSE(backend.permission->may_post_events());
      EXPECT_EQ(backend.permission->request_state(), InputRequest::idle);
      ASSERT_NE(backend.sources, nullptr);
      EXPECT_TRUE(backend.sources->current_keyboard_source());
      const std::string said = notices.str();
      EXPECT_NE(said.find("RemoteDesktop portal"), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
      // Nothing was asked of the portal: the dialog never comes at start.
      EXPECT_EQ(portal.calls_of("CreateSession").size(), sessions_asked);
      // Asked for, this backend's session goes to the portal.
      EXPECT_FALSE(backend.permission->request_access());
      ++sessions_asked;
      EXPECT_TRUE(portal.wait_for_call("CreateSession", sessions_asked));
      backend.portal->close_and_wait(std::chrono::seconds(2));
    }
  }
  if (layouts != nullptr)
    g_object_unref(layouts);
}

// The Wayland parts are asked for only in a Wayland session, so an X11 session or a machine
// without a display never loads them (nor GLib through them). Where they cannot be had, the
// session goes on through XWayland, or records, and one line more says why.
TEST(InputBackend, WaylandPartsAreAskedForOnlyInAWaylandSessionAndMayBeMissing) {
  testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  struct Case {
    InputBackendEnvironment env;
    bool asked;
    InputBackendKind kind;
    InputRoute route;
    std::vector<std::string> lines;  // a part of each line said, in order
  };
  const Case cases[] = {
      {{"", "", "", ""}, false, InputBackendKind::recording, InputRoute::none, {}},
      {{display.name(), "", "x11", "GNOME"}, false, InputBackendKind::x11, InputRoute::x11, {}},
      {{"", "wayland-0", "wayland", "GNOME"}, true, InputBackendKind::recording, InputRoute::none,
       {"gone.so is missing; the RemoteDesktop portal and the desktop's own keyboard layouts",
        "offers no XWayland, so nothing can post input"}},
      {{display.name(), "", "wayland", "KDE"}, true, InputBackendKind::x11, InputRoute::xwayland,
       {"gone.so is missing", "orvanel: phone input reaches only X11 (XWayland) windows"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.display + " " + c.env.session_type);
    int asked = 0;
    std::ostringstream notices;
    InputBackend backend = make_input_backend(c.env, notices, [&] {
      ++asked;
      return load_wayland_module("/nonexistent/gone.so");
    });
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    EXPECT_EQ(backend.kind, c.kind);
    EXPECT_EQ(backend.route, c.route);
    EXPECT_EQ(backend.portal, nullptr);
    std::istringstream said(notices.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(said, line);)
      lines.push_back(line);
    ASSERT_EQ(lines.size(), c.lines.size()) << notices.str();
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
  }
}

// Only a module of this build is taken: a file that is no module, or a module of another
// build, is refused with its path and the reason; the real one answers the same parts each
// time it is loaded.
TEST(WaylandModule, LoadsOnlyTheModuleOfThisBuild) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ov-wayland-module-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "text.so") << "not a module\n";
  struct Case {
    std::filesystem::path file;
    std::string reason;  // empty: loads
  };
  const Case cases[] = {
      {WAYLAND_MODULE_PATH, ""},
      {folder / "missing.so", "is missing"},
      {folder / "text.so", "cannot be loaded"},
      {STALE_WAYLAND_MODULE_PATH, "built for another version of this program"},
  };
  for (const Case& c : cases) {
    auto loaded = load_wayland_module(c.file);
    if (c.reason.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().text;
      EXPECT_NE(*loaded, nullptr);
      auto again = load_wayland_module(c.file);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *loaded);
      continue;
    }
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_NE(loaded.error().text.find(c.file.string()), std::string::npos) << loaded.error().text;
    EXPECT_NE(loaded.error().text.find(c.reason), std::string::npos) << loaded.error().text;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ov
