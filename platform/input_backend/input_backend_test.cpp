#include "input_backend/input_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <gio/gio.h>

#include "desktop_layouts/gnome_input_sources.h"
#include "input/permission_watch.h"
#include "portal/testing/fake_portal.h"
#include "testing/private_bus.h"
#include "testing/virtual_display.h"
#include "testing/wayland_desktop.h"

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
    InputBackend backend = make_input_backend(c.env, notices);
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
  InputBackend backend = make_input_backend({display->name(), "", "x11"}, notices);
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
    InputBackend backend = make_input_backend(env, notices);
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
      {desktop.x11_display(), desktop.wayland_display(), "wayland", "GNOME", desktop.bus_address()}, notices);
  ASSERT_EQ(backend.kind, InputBackendKind::x11);
  EXPECT_EQ(backend.route, InputRoute::xwayland);
  EXPECT_NE(dynamic_cast<desktop_layouts::GnomeInputSources*>(backend.sources.get()), nullptr);
  EXPECT_EQ(backend.sources->current_keyboard_source()->id, "ru");
  g_object_unref(settings);
}

// A Wayland session whose bus offers RemoteDesktop posts through the portal, also where
// XWayland is there too; nothing is asked at start, so input is not allowed yet.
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
  for (const InputBackendEnvironment& env :
       {InputBackendEnvironment{"", "wayland-0", "wayland", "GNOME", bus.address()},
        InputBackendEnvironment{display.name(), "wayland-0", "wayland", "KDE", bus.address()}}) {
    std::ostringstream notices;
    InputBackend backend = make_input_backend(env, notices);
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
  }
  // Nothing was asked of the portal: the dialog never comes at start.
  EXPECT_TRUE(portal.calls().empty());
  if (layouts != nullptr)
    g_object_unref(layouts);
}

}  // namespace
}  // namespace ov
