// Phone input in Wayland sessions, from a simulated phone through orvanel-linkhost, a program of
// a headless desktop of the test's own: through the RemoteDesktop portal into a native Wayland
// window (GNOME with its consent dialog answered by the test, KDE), and through XWayland into X11
// windows where the session offers no portal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "frame/frame.h"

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

namespace {

using ov::testing::WaylandEvent;
using Kind = WaylandEvent::Kind;

// A phone's mouse report: buttons, motion, wheel, pan.
std::vector<std::uint8_t> mouse(std::uint8_t buttons, std::int8_t dx, std::int8_t dy, std::int8_t wheel) {
  return {2, buttons, static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy), static_cast<std::uint8_t>(wheel), 0};
}

// The phone types "Hello, wörld", moves, clicks and scrolls; the native window gets each. The "ö"
// that the US layout has no key for is `shortfall` ("by_code": entered by its code point;
// "untyped": not typed), and the phone is told so.
void type_move_click_scroll(WaylandDesktop& desktop, SessionLinkHost& host, const std::string& shortfall) {
  auto conn = host.connect_phone();
  ASSERT_TRUE(conn) << conn.error().text;
  auto warm = ov::testing::warm_up_link(desktop, **conn);
  ASSERT_TRUE(warm) << warm.error().text << "\n" << host.log() << desktop.log("portal");
  desktop.clear_events();
  // Input is allowed now: a phone that was told otherwise at its start is told of the change.
  auto needs = [](const nlohmann::json& caps) {
    return std::find(caps.begin(), caps.end(), "mac_accessibility_required") != caps.end();
  };
  if (needs(host.welcome_caps())) {
    auto changed = ov::sim::read_until(**conn, ov::frame_type::caps_changed);
    ASSERT_TRUE(changed) << changed.error().text;
    EXPECT_FALSE(needs(nlohmann::json::parse(changed->payload)["caps"]));
  }

  ASSERT_TRUE(ov::sim::send_text(**conn, "Hello, w\xC3\xB6rld"));
  const std::string text = shortfall == "by_code" ? "Hello, w\xC3\xB6rld" : "Hello, wrld";
  // Each event that comes may complete the text; a lost character leaves it short at the limit.
  while (desktop.typed().size() < text.size() && desktop.wait_for([](const WaylandEvent&) { return true; }, 60s)) {
  }
  EXPECT_EQ(desktop.typed(), text) << desktop.log("events");
  auto told = ov::sim::read_until(**conn, ov::frame_type::text_shortfall);
  ASSERT_TRUE(told) << told.error().text;
  EXPECT_EQ(nlohmann::json::parse(told->payload), (nlohmann::json{{shortfall, "\xC3\xB6"}}));

  ASSERT_TRUE(ov::sim::send_hid(**conn, mouse(0, 10, 5, 0)));
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::motion; }));
  ASSERT_TRUE(ov::sim::send_hid(**conn, mouse(1, 0, 0, 0)));
  ASSERT_TRUE(ov::sim::send_hid(**conn, mouse(0, 0, 0, 0)));
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::button_press && e.button == 1; }));
  ASSERT_TRUE(desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::button_release && e.button == 1; }));
  // A wheel step up scrolls up on every desktop (KDE's portal reverses the vertical sign of
  // the others; the poster makes up for it).
  ASSERT_TRUE(ov::sim::send_hid(**conn, mouse(0, 0, 0, 1)));
  auto scrolled = desktop.wait_for([](const WaylandEvent& e) { return e.kind == Kind::scroll && e.y != 0; });
  ASSERT_TRUE(scrolled);
  EXPECT_LT(scrolled->y, 0);
  EXPECT_EQ(host.quit(), 0);
}

// GNOME: the link host asks at start, the test answers the desktop's dialog as a person would.
TEST(WaylandSession, GnomeThroughThePortalOnceTheDialogIsAccepted) {
  WaylandDesktopOptions options;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  auto answer = desktop.answer_dialog(ov::testing::DialogAnswer::accept);
  SessionLinkHost host(desktop);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_NE(host.log().find("RemoteDesktop portal"), std::string::npos) << host.log();
  ASSERT_TRUE(desktop.wait_answered(answer, ov::testing::DialogAnswer::accept))
      << desktop.log("answer");
  type_move_click_scroll(desktop, host, "by_code");
}

// KDE Plasma 5.27 grants an unsandboxed program's session without a dialog.
TEST(WaylandSession, KdeThroughThePortal) {
  WaylandDesktopOptions options;
  options.compositor = ov::testing::WaylandCompositor::kwin;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  SessionLinkHost host(desktop);
  ASSERT_TRUE(host.ok()) << host.error();
  type_move_click_scroll(desktop, host, "untyped");
}

// The person refuses the desktop's dialog: nothing is posted, and the phone is told that input
// needs the permission, as on a computer without it.
TEST(WaylandSession, GnomeDialogRefusedTellsThePhone) {
  WaylandDesktopOptions options;
  SKIP_UNLESS_AVAILABLE(options);
  WaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  auto answer = desktop.answer_dialog(ov::testing::DialogAnswer::refuse);
  SessionLinkHost host(desktop);
  ASSERT_TRUE(host.ok()) << host.error();
  ASSERT_TRUE(desktop.wait_answered(answer, ov::testing::DialogAnswer::refuse))
      << desktop.log("answer");
  auto conn = host.connect_phone();
  ASSERT_TRUE(conn) << conn.error().text;
  const auto& caps = host.welcome_caps();
  EXPECT_NE(std::find(caps.begin(), caps.end(), "mac_accessibility_required"), caps.end()) << caps.dump();
  EXPECT_EQ(host.quit(), 0);
}

}  // namespace
