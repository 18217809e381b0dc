#include "main/tray.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "main/behaviour_fixture.h"
#include "main/tray_pictures.h"
#include "main/window_helpers.h"
#include "server/pairing_ops.h"

namespace ov::app {
namespace {

using shell::Menu;
using shell::MenuItem;
using testing::BehaviourFixture;
using testing::bt_device;
using namespace std::chrono_literals;

Phone phone(std::string id, std::string name, std::uint64_t last_seen, std::string bt_name = "") {
  Phone p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.model = "Pixel 8";
  p.token = std::string(64, 'a');
  p.last_seen = last_seen;
  p.bt_name = std::move(bt_name);
  return p;
}


// "label [id] (disabled)" per entry; submenus indent their children.
std::vector<std::string> describe(const Menu& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item.kind == MenuItem::Kind::separator) {
      out.push_back(indent + "---");
      continue;
    }
    std::string line = indent + item.label;
    if (!item.id.empty())
      line += " [" + item.id + "]";
    if (!item.enabled)
      line += " (disabled)";
    out.push_back(line);
    for (auto& child : describe(item.children, indent + "  "))
      out.push_back(child);
  }
  return out;
}

TEST(TrayLabels, EscapeControlCharactersAndAmpersands) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ann & Bob", "Ann && Bob"},
      {"a\nb\tc", "a b c"},
      {std::string("x\x7fy\0z", 5), "x y z"},
      {"next\xc2\x85line", "next line"},  // U+0085
      {"Zoë's ☎", "Zoë's ☎"},
      {"&&", "&&&&"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(escape_menu_label(given), expected) << given;
}

TEST(TrayMenu, WithoutPhonesHasTheEmptyTitleAndTheThreeActions) {
  EXPECT_EQ(describe(build_tray_menu({}, TrayFacts{}, "Desk")),
            (std::vector<std::string>{"No saved Wi-Fi phones (disabled)", "---", "Add Phone… [add]",
                                      "Settings… [settings]", "---", "Quit [quit]"}));
}

TEST(TrayMenu, ListsEachPhoneByItsStateInTrayOrder) {
  const std::vector<Phone> phones = {
      phone("d1", "Dora", 50),
      phone("s1", "Sam & Co", 10),
      phone("b1", "Bea", 20, "Bea BT"),
      phone("k1", "Kim", 90, "Kim BT"),  // its device is connected but not an input device
      phone("w1", "Walt", 30),
  };
  TrayFacts facts;
  facts.connected_ids = {"s1", "w1"};
  facts.bt_devices = {bt_device("AAAAAAAAAAAA", "Bea BT", true, true),
                      bt_device("BBBBBBBBBBBB", "Kim BT", true, false)};
  facts.bt_names = {"Bea BT", "Kim BT"};
  EXPECT_EQ(describe(build_tray_menu(phones, facts, "Den\nPC & co")),
            (std::vector<std::string>{
                "Phones (disabled)",
                // Group 0 (session or Bluetooth input link), most recently seen first.
                "Walt · Connected over Wi-Fi [phone:w1]",
                "  Show connection [home]",
                "  Disconnect [disconnect:w1]",
                "Bea · Bluetooth link detected [phone:b1]",
                "  Show connection [home]",
                "Sam && Co · Connected over Wi-Fi [phone:s1]",
                "  Show connection [home]",
                "  Disconnect [disconnect:s1]",
                // Group 1.
                "Kim · Saved [phone:k1]",
                "  On your phone, choose Den PC && co under Wi-Fi. (disabled)",
                "Dora · Saved [phone:d1]",
                "  On your phone, choose Den PC && co under Wi-Fi. (disabled)",
                "---", "Add Phone… [add]", "Settings… [settings]", "---", "Quit [quit]"}));
}

TEST(TrayMenu, PhonesSeenAtTheSameTimeSortByLowerCaseNameWithPrefixesFirst) {
  TrayFacts facts;
  const Phone a = phone("1", "ANNA", 5), b = phone("2", "anna b", 5), c = phone("3", "Émile", 5),
              d = phone("4", "zed", 5);
  EXPECT_TRUE(compare_tray_phones(a, b, facts));
  EXPECT_FALSE(compare_tray_phones(b, a, facts));
  EXPECT_FALSE(compare_tray_phones(a, a, facts));
  // "é" (0xC3 0xA9) sorts after "z" byte by byte, and "É" is lowered to it.
  EXPECT_TRUE(compare_tray_phones(d, c, facts));
}

class TrayTest : public BehaviourFixture {
 protected:
  static shell::TrayEvent left_release(shell::Rect icon, bool physical) {
    return shell::TrayEvent{shell::TrayEventKind::click, shell::MouseButton::left,
                            shell::ButtonState::released, icon, physical};
  }
  bool flyout_visible() { return shell_.window(shell::kFlyoutWindow).visible; }
};

TEST_F(TrayTest, SetupShowsTheIdlePictureTheWaitingTipAndTheMenuOfSavedPhones) {
  save_phones({phone("p1", "Ann & Bo", 7)});
  start_behaviours();
  // The plain idle picture (no desktop that recolours symbolic icons is named), found in the
  // program's own icon folder beside the symbolic one, and its pixel pictures.
  const auto icon = shell_.tray_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->name, "orvanel-tray-idle");
  EXPECT_EQ(icon->theme_folder, (data_ / "icons").string());
  std::ifstream svg(data_ / "icons/hicolor/scalable/status/orvanel-tray-idle.svg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(svg), {}), tray_picture(false).plain_svg);
  std::ifstream symbolic(data_ / "icons/hicolor/scalable/status/orvanel-tray-idle-symbolic.svg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(symbolic), {}), tray_picture(false).symbolic_svg);
  EXPECT_EQ(icon->pngs.size(), tray_picture(false).pngs.size());
  EXPECT_EQ(shell_.tray_tooltip(), "Orvanel: waiting for a Wi-Fi connection");
  ASSERT_TRUE(shell_.tray_menu());
  EXPECT_EQ(describe(*shell_.tray_menu())[1], "Ann && Bo · Saved [phone:p1]");
}

TEST_F(TrayTest, AClickOpensTheFlyoutAndTheClickThatTookItsFocusWithin400MsIsDropped) {
  start_behaviours();
  shell_.window(shell::kFlyoutWindow).scale = 2.0;
  shell_.deliver_tray_event(left_release({10, 20, 30, 40}, false));
  EXPECT_TRUE(flyout_visible());
  EXPECT_EQ(app().tray_rect.get(), (shell::Rect{20, 40, 60, 80}));
  EXPECT_EQ(page_events(), std::vector<std::string>{"flyout-shown>flyout"});

  // The click on the icon takes the focus away first: the flyout hides itself.
  shell_.deliver_window_event(shell::kFlyoutWindow, shell::WindowEventKind::focus_lost);
  EXPECT_FALSE(flyout_visible());
  advance(399ms);
  shell_.deliver_tray_event(left_release({1, 2, 3, 4}, true));
  EXPECT_FALSE(flyout_visible());
  // That click took the hide time: the next one opens again, in physical pixels as given.
  shell_.deliver_tray_event(left_release({1, 2, 3, 4}, true));
  EXPECT_TRUE(flyout_visible());
  EXPECT_EQ(app().tray_rect.get(), (shell::Rect{1, 2, 3, 4}));

  shell_.deliver_window_event(shell::kFlyoutWindow, shell::WindowEventKind::focus_lost);
  advance(400ms);
  shell_.deliver_tray_event(left_release({1, 2, 3, 4}, true));
  EXPECT_TRUE(flyout_visible());
  // A click while it shows (its focus kept) hides it.
  shell_.deliver_tray_event(left_release({1, 2, 3, 4}, true));
  EXPECT_FALSE(flyout_visible());
}

TEST_F(TrayTest, OnlyALeftButtonReleaseTogglesTheFlyout) {
  start_behaviours();
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayEventKind;
  for (auto event : {shell::TrayEvent{TrayEventKind::click, MouseButton::right, ButtonState::released},
                     shell::TrayEvent{TrayEventKind::click, MouseButton::left, ButtonState::pressed},
                     shell::TrayEvent{TrayEventKind::double_click, MouseButton::left, ButtonState::released},
                     shell::TrayEvent{TrayEventKind::enter, MouseButton::left, ButtonState::released}})
    shell_.deliver_tray_event(event);
  EXPECT_FALSE(flyout_visible());
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(TrayTest, MenuItemsOpenTheWindowAndTheAddDialogOrQuit) {
  start_behaviours();
  app().network_asked = true;
  shell_.click_menu("add");
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  EXPECT_TRUE(app().add_open.load());
  EXPECT_TRUE(is_pairing_open(server()));
  EXPECT_EQ(page_events_but_changed(), std::vector<std::string>{"navigate"});
  EXPECT_GE(count_emitted("changed"), 1);
  EXPECT_EQ(shell_.emitted()[0].payload_json, "\"phones\"");

  quiet();
  shell_.clear_emitted();
  shell_.click_menu("settings");
  EXPECT_FALSE(app().add_open.load());
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_EQ(page_events().back(), "changed");
  EXPECT_EQ(page_events_but_changed(), std::vector<std::string>{"navigate"});

  quiet();
  shell_.clear_emitted();
  shell_.click_menu("disconnect:");  // no phone has the empty id
  shell_.click_menu("Quit");
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_TRUE(shell_.exit_requests().empty());
  shell_.click_menu("quit");
  for (int i = 0; i < 400 && shell_.exit_requests().empty(); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(shell_.exit_requests(), (std::vector<std::optional<int>>{0}));
}

TEST_F(TrayTest, ClosingTheSettingsWindowHidesItAndEndsPairingWhileMinimisingKeepsTheDialog) {
  start_behaviours();
  open_add_dialog();
  app().input_monitor = true;
  ASSERT_TRUE(is_pairing_open(server()));

  // Minimised: out of sight, the dialog stays open but pairing and the input monitor stop.
  quiet();
  shell_.clear_emitted();
  shell_.window(shell::kMainWindow).minimized = true;
  shell_.deliver_window_event(shell::kMainWindow, shell::WindowEventKind::resized);
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_FALSE(app().input_monitor.load());
  EXPECT_TRUE(app().add_open.load());
  EXPECT_EQ(count_emitted("input-hidden"), 1);
  // Still in sight: a resize changes nothing.
  shell_.window(shell::kMainWindow).minimized = false;
  quiet();
  shell_.clear_emitted();
  shell_.deliver_window_event(shell::kMainWindow, shell::WindowEventKind::resized);
  EXPECT_TRUE(shell_.emitted().empty());

  open_pairing_window(server(), false);
  app().input_monitor = true;
  shell_.deliver_window_event(shell::kMainWindow, shell::WindowEventKind::close_requested);
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);
  EXPECT_TRUE(shell_.window(shell::kMainWindow).exists);
  EXPECT_FALSE(app().add_open.load());
  EXPECT_FALSE(app().input_monitor.load());
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_EQ(page_events_but_changed(), std::vector<std::string>{"input-hidden"});

  shell_.window(shell::kFlyoutWindow).visible = true;
  shell_.deliver_window_event(shell::kFlyoutWindow, shell::WindowEventKind::close_requested);
  EXPECT_FALSE(shell_.window(shell::kFlyoutWindow).visible);
  EXPECT_TRUE(shell_.window(shell::kFlyoutWindow).exists);
}

TEST_F(TrayTest, TheRestartCodeEndsTheLoopWithoutTheQuitSequence) {
  start_behaviours();
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::exit_requested, shell::kRestartCode}));
  EXPECT_EQ(shell_.exit_code(), shell::kRestartCode);
  EXPECT_FALSE(server().lock_state()->quitting);
}

TEST_F(TrayTest, AnExitRequestWithCodeZeroIsLetThroughAndAReopenShowsTheWindow) {
  hidden_ = true;
  start_behaviours();
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::reopen, std::nullopt, true}));
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::reopen, std::nullopt, false}));
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::exit_requested, 0}));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_FALSE(server().lock_state()->quitting);
}

// Stock GNOME shows no tray icons: a window closed to the tray could never come back. While no
// tray host is there, closing minimises the window, a hidden one is shown minimised, stderr
// says so once and the page learns it; a tray host that comes back restores closing to hide.
class NoTrayHostTest : public TrayTest {
 protected:
  using Json = nlohmann::json;
  void set_tray_host(std::optional<bool> host) {
    auto desktop = shell_.desktop();
    desktop.tray_host = host;
    shell_.change_desktop(desktop);
  }
  Json view_now() {
    auto answer = shell_.invoke("get_view").answer();
    return answer && *answer ? Json::parse(answer->value()) : Json();
  }
  // What the program wrote to stderr while `fn` ran.
  template <class F>
  std::string stderr_of(F fn) {
    std::ostringstream out;
    auto* old = std::cerr.rdbuf(out.rdbuf());
    fn();
    std::cerr.rdbuf(old);
    return out.str();
  }
  void close_main() { shell_.deliver_window_event(shell::kMainWindow, shell::WindowEventKind::close_requested); }
  const shell::FakeShell::Window& main_window() { return shell_.window(shell::kMainWindow); }
};

TEST_F(NoTrayHostTest, ClosingMinimisesWhileNothingShowsTrayIconsAndHidesOnceSomethingDoes) {
  start_behaviours();
  EXPECT_EQ(view_now()["tray_host"], true);
  close_main();
  EXPECT_FALSE(main_window().visible);

  // The panel goes away with the window closed: the window comes back minimised.
  shell_.clear_emitted();
  const std::string said = stderr_of([&] { set_tray_host(false); });
  EXPECT_NE(said.find("nothing on this desktop shows tray icons"), std::string::npos) << said;
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().minimized);
  EXPECT_EQ(count_emitted("changed"), 1);
  EXPECT_EQ(view_now()["tray_host"], false);

  // Closing it again minimises it, and ends what closing ends.
  show_main_window(*handle_);
  open_add_dialog();
  ASSERT_TRUE(is_pairing_open(server()));
  shell_.clear_window_calls();
  EXPECT_EQ(stderr_of([&] { close_main(); }), "");
  EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{"minimize main"});
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(app().add_open.load());
  EXPECT_FALSE(is_pairing_open(server()));
  // Said once: another change of the desktop says nothing more.
  EXPECT_EQ(stderr_of([&] { shell_.change_desktop(shell_.desktop()); set_tray_host(false); }), "");

  // A second launch shows the window.
  shell_.launch_second_instance({"orvanel"}, "/");
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(main_window().minimized);

  // A tray host again (the panel restarted): closing hides once more.
  set_tray_host(true);
  EXPECT_EQ(view_now()["tray_host"], true);
  close_main();
  EXPECT_FALSE(main_window().visible);
}

// A start at login ("--hidden") shows no window, unless nothing shows tray icons: then the
// window is there, minimised, in the window list. What is not known yet counts as a host.
class HiddenStartTest : public NoTrayHostTest, public ::testing::WithParamInterface<std::optional<bool>> {};

TEST_P(HiddenStartTest, ShowsTheWindowMinimisedOnlyWhenNothingShowsTrayIcons) {
  const bool shown = GetParam() == false;
  set_tray_host(GetParam());
  hidden_ = true;
  const std::string said = stderr_of([&] { start_behaviours(); });
  EXPECT_EQ(main_window().visible, shown);
  EXPECT_EQ(main_window().minimized, shown);
  EXPECT_EQ(said.find("shows tray icons") != std::string::npos, shown) << said;
  EXPECT_EQ(view_now()["tray_host"], GetParam() ? Json(*GetParam()) : Json(nullptr));
}

// The panel comes up after a start at login (or restarts): the window that was minimised only
// because nothing showed tray icons leaves the window list, as the icon now brings it back. A
// window in sight stays where it is.
TEST_F(NoTrayHostTest, ATrayHostThatComesAfterAHiddenStartTakesTheMinimisedWindowAway) {
  set_tray_host(false);
  hidden_ = true;
  start_behaviours();
  ASSERT_TRUE(main_window().visible);
  ASSERT_TRUE(main_window().minimized);
  set_tray_host(true);
  EXPECT_FALSE(main_window().visible);

  set_tray_host(false);
  show_main_window(*handle_);
  ASSERT_FALSE(main_window().minimized);
  set_tray_host(true);
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(main_window().minimized);
}

INSTANTIATE_TEST_SUITE_P(TrayHost, HiddenStartTest, ::testing::Values(std::optional<bool>(true), std::optional<bool>(),
                                                                      std::optional<bool>(false)));

}  // namespace
}  // namespace ov::app
