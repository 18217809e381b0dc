// The test Wayland desktops themselves, driven by a bare portal client: what the program's own
// Wayland tests stand on (the compositor, the portal with one backend, the consent dialog answered
// as a person would, the native window's events), and a session with XWayland and no portal.
#include "testing/wayland_desktop.h"

#include <gtest/gtest.h>

#include "testing/input_window.h"
#include "testing/portal_client.h"

namespace {

using namespace std::chrono_literals;
using ov::testing::DialogAnswer;
using ov::testing::PortalClient;
using ov::testing::WaylandCompositor;
using ov::testing::WaylandDesktop;
using ov::testing::WaylandDesktopOptions;
using ov::testing::WaylandEvent;
using Kind = WaylandEvent::Kind;

#define SKIP_UNLESS_AVAILABLE(options)                                      \
  if (auto why = WaylandDesktop::unavailable(options); !why.empty())        \
    GTEST_SKIP() << why;

// evdev codes of h, e, l, o and BTN_LEFT.
constexpr int kKeyH = 35, kKeyE = 18, kKeyL = 38, kKeyO = 24, kButtonLeft = 0x110;

// Types "hello", moves, clicks and scrolls through the portal and checks the window got each.
void post_and_see(WaylandDesktop& desktop, PortalClient& portal) {
  auto warm = ov::testing::warm_up_portal(desktop, portal);
  ASSERT_TRUE(warm) << warm.error().text << "\n" << desktop.log("compositor");
  desktop.clear_events();
  for (int code : {kKeyH, kKeyE, kKeyL, kKeyL, kKeyO}) {
    ASSERT_TRUE(portal.key(code, true));
    ASSERT_TRUE(portal.key(code, false));
  }
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::key_release && e.keyval == "o"; }));
  EXPECT_EQ(desktop.typed(), "hello");
  ASSERT_TRUE(portal.motion(20, 10));
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::motion; }));
  ASSERT_TRUE(portal.button(kButtonLeft, true));
  ASSERT_TRUE(portal.button(kButtonLeft, false));
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::button_release && e.button == 1; }));
  ASSERT_TRUE(portal.scroll_discrete(0, 1));
  auto scrolled = desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::scroll; });
  ASSERT_TRUE(scrolled);
  EXPECT_GT(scrolled->y, 0);  // a step down the vertical axis
}

TEST(WaylandDesktop, GnomeDialogAcceptedLetsThePortalPostIntoTheNativeWindow) {
  WaylandDesktopOptions options;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  auto answer = desktop.answer_dialog(DialogAnswer::accept);
  PortalClient portal(desktop.bus_address());
  ASSERT_EQ(portal.version(), 1u);
  auto started = portal.start(120s);
  ASSERT_TRUE(started) << desktop.log("portal") << desktop.log("answer");
  EXPECT_EQ(started->response, 0u) << desktop.log("answer") << desktop.log("backend")
                                   << desktop.log("portal");
  EXPECT_EQ(started->devices, 3u);
  EXPECT_TRUE(desktop.wait_answered(answer, DialogAnswer::accept)) << desktop.log("answer");
  post_and_see(desktop, portal);
  EXPECT_TRUE(portal.close());
}

TEST(WaylandDesktop, GnomeDialogRefusedGrantsNothing) {
  WaylandDesktopOptions options;
  options.event_window = false;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  auto answer = desktop.answer_dialog(DialogAnswer::refuse);
  PortalClient portal(desktop.bus_address());
  auto started = portal.start(120s);
  ASSERT_TRUE(started) << desktop.log("portal") << desktop.log("answer");
  EXPECT_EQ(started->response, 1u) << desktop.log("answer");
  EXPECT_EQ(started->devices, 0u);
  EXPECT_FALSE(portal.key(kKeyH, true));
}

// KDE Plasma 5.27 asks an unsandboxed program nothing: Start grants at once.
TEST(WaylandDesktop, KdeGrantsAnUnsandboxedProgramWithoutADialog) {
  WaylandDesktopOptions options;
  options.compositor = WaylandCompositor::kwin;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  PortalClient portal(desktop.bus_address());
  auto started = portal.start(120s);
  ASSERT_TRUE(started) << desktop.log("portal") << desktop.log("backend");
  EXPECT_EQ(started->response, 0u);
  EXPECT_EQ(started->devices, 3u);
  post_and_see(desktop, portal);
}

// The session of a desktop without the portal: X11 programs reach XWayland, nothing answers for
// the portal.
TEST(WaylandDesktop, XWaylandWithoutThePortal) {
  WaylandDesktopOptions options;
  options.portal = false;
  options.xwayland = true;
  options.event_window = false;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  ASSERT_FALSE(desktop.x11_display().empty());
  setenv("XAUTHORITY", desktop.x11_authority().c_str(), 1);  // each test runs in a process of its own
  ov::testing::InputWindow window(desktop.x11_display());
  EXPECT_TRUE(window.ok());
  EXPECT_FALSE(desktop.name_has_owner("org.freedesktop.portal.Desktop"));
}

}  // namespace
