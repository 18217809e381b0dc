// Phone input in Wayland sessions, from a simulated phone through orvanel-linkhost, a program of
// a headless desktop of the test's own: through the RemoteDesktop portal into a native Wayland
// window (GNOME with its consent dialog answered by the test, KDE), and through XWayland into X11
// windows where the session offers no portal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "linkhost/session_link_host.h"
#include "testing/input_window.h"
#include "testing/wayland_desktop.h"

namespace {

using namespace std::chrono_literals;
using ov::testing::SessionLinkHost;
using ov::testing::WaylandDesktop;
using ov::testing::WaylandDesktopOptions;

#define SKIP_UNLESS_AVAILABLE(options)                               \
  if (auto why = WaylandDesktop::unavailable(options); !why.empty()) \
    GTEST_SKIP() << why;

// A session with XWayland and no portal (wlroots desktops, Weston): the host says that only X11
// windows receive the phone's input, and they do.
TEST(WaylandSession, WithoutThePortalInputReachesX11WindowsAndTheHostSaysOnlyThose) {
  WaylandDesktopOptions options;
  options.portal = false;
  options.xwayland = true;
  options.event_window = false;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  setenv("XAUTHORITY", desktop.x11_authority().c_str(), 1);  // each test runs in a process of its own
  ov::testing::InputWindow window(desktop.x11_display());
  ASSERT_TRUE(window.ok());
  SessionLinkHost host(desktop);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_NE(host.log().find("phone input reaches only X11 (XWayland) windows"), std::string::npos) << host.log();
  auto conn = host.connect_phone();
  ASSERT_TRUE(conn) << conn.error().text;
  ASSERT_TRUE(ov::sim::send_text(**conn, "Hi"));
  for (unsigned long keysym : {static_cast<unsigned long>('H'), static_cast<unsigned long>('i')}) {
    auto typed = window.wait_for(
        [](const ov::testing::WindowEvent& e) { return e.kind == ov::testing::WindowEvent::Kind::key_press; }, 60s);
    ASSERT_TRUE(typed) << host.log();
    if (typed->keysym == 0xffe1)  // Shift before the capital
      typed = window.wait_for(
          [](const ov::testing::WindowEvent& e) { return e.kind == ov::testing::WindowEvent::Kind::key_press; }, 60s);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->keysym, keysym);
  }
  EXPECT_EQ(host.quit(), 0);
}

}  // namespace
