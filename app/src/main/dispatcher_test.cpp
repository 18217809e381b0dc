/*
 * Exercises the command table, argument decoding, flyout placement and a range of commands. The
 * plain tests call the functions directly; DispatcherTest runs a program from ProgramFixture and
 * sends calls through the shell with call or straight to on_command with dispatch. Service
 * overrides are put in place before start(). Later steps in a test often build on the state left
 * by earlier ones, so their order matters.
 */
#include "main/dispatcher.h"

#include <fstream>

#include <gtest/gtest.h>

#include "main/commands.h"
#include "main/program_fixture.h"
#include "server/pairing_ops.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class DispatcherTest : public ProgramFixture {
 protected:
  // Straight to the program's handler, past the shell's list of allowed names.
  std::string dispatch(std::string name, std::string args = "{}") {
    // Stays empty when no reply comes before on_command returns. The reply writes to this local by
    // reference, so dispatch suits only commands answered at once.
    std::optional<shell::CommandAnswer> got;
    on_command(*handle_, shell::CommandCall{std::move(name), std::move(args), "main"},
               [&](shell::CommandAnswer answer) { got = std::move(answer); });
    if (!got)
      return "<no answer>";
    return got->ok() ? got->value() : "error: " + got->error().text;
  }
};

TEST(CommandTable, HoldsTheFortyTwoNamesAndMatchesOnlyExactNamesOfSixToTwentyFourCharacters) {
  EXPECT_EQ(command_table().size(), 42u);
  for (const auto& command : command_table()) {
    EXPECT_GE(command.name.size(), 6u);
    EXPECT_LE(command.name.size(), 24u);
    // Comparing addresses also shows that no name occurs twice: the second row of a pair would get
    // the first row's pointer.
    EXPECT_EQ(find_command(command.name), &command);
  }
  // Near misses: too short, a different case, a trailing space, a missing last letter, the empty
  // name, and uninstall_gamepad_driverx, whose 25 characters are one too many.
  for (std::string_view name : {"forge", "Get_view", "get_view ", "get_vie", "",
                                "uninstall_gamepad_driverx", "aaaaaaaaaaaaaaaaaaaaaaaaa"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, DecodesArgumentsInTableOrderWithTheShellsErrorTexts) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string expected;  // the decoded object, or the error text
  };
  // For answer_sas the largest 64-bit value is accepted as request, so the refusal moves on to
  // allow, the next argument in the table. The height 200 comes back as 200.0 because numbers are
  // stored as doubles.
  const Case cases[] = {
      {"forget", "{}", "invalid args `id` for command `forget`: command forget missing required key id"},
      {"forget", R"({"id":5})", "invalid args `id` for command `forget`: invalid type: integer `5`, expected a string"},
      {"forget", R"({"id":"a","other":1})", R"({"id":"a"})"},
      // The first argument in table order is reported, also when both fail.
      {"answer_sas", "{}", "invalid args `request` for command `answer_sas`: command answer_sas missing required key request"},
      {"answer_sas", R"({"request":-1,"allow":true})", "invalid args `request` for command `answer_sas`: invalid value: integer `-1`, expected u64"},
      {"answer_sas", R"({"request":1.5,"allow":true})", "invalid args `request` for command `answer_sas`: invalid type: floating point `1.5`, expected u64"},
      {"answer_sas", R"({"request":18446744073709551615,"allow":"yes"})", "invalid args `allow` for command `answer_sas`: invalid type: string \"yes\", expected a boolean"},
      {"answer_sas", R"({"request":7,"allow":false})", R"({"allow":false,"request":7})"},
      {"flyout_fit", R"({"height":"tall"})", "invalid args `height` for command `flyout_fit`: invalid type: string \"tall\", expected f64"},
      {"flyout_fit", R"({"height":200})", R"({"height":200.0,"width":null})"},
      {"flyout_fit", R"({"height":200,"width":null})", R"({"height":200.0,"width":null})"},
      {"flyout_fit", R"({"height":200,"width":true})", "invalid args `width` for command `flyout_fit`: invalid type: boolean `true`, expected f64"},
      {"set_place", R"({"place":null})", "invalid args `place` for command `set_place`: invalid type: null, expected a string"},
      {"send_report", R"({"kind":"bug","note":"n"})", R"({"kind":"bug","note":"n","replyEmail":null})"},
      {"watch_presets", "{}", R"({"dark":null,"phoneId":null,"presetId":null,"previewOnly":null})"},
      // Arguments that are not JSON are named as the shells name them.
      {"flyout_fit", R"({"height":1e999})",
       "a call's arguments are not valid JSON: number overflow parsing '1e999' (byte 10)"},
      // A command without arguments does not read the object at all.
      {"get_view", "[1,2]", "{}"},
  };
  for (const auto& c : cases) {
    // find_command is dereferenced unchecked, so a case must name a command in the table. dump
    // sorts object keys, which is why allow stands before request in the expected text.
    auto decoded = decode_args(*find_command(c.command), c.args);
    std::string got = decoded ? decoded->dump() : decoded.error().text;
    EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, AnswersNotFoundForUnknownNamesAndCommandsNotBuiltHere) {
  start();
  EXPECT_EQ(dispatch("forge"), "error: Command forge not found");
  EXPECT_EQ(dispatch("Get_view"), "error: Command Get_view not found");
  EXPECT_EQ(dispatch(std::string(25, 'a')), "error: Command " + std::string(25, 'a') + " not found");
  // check_update has a row but no body among the services here, and connection_check on the next
  // line has a handler but no runner; both are answered like the unknown names above.
  EXPECT_EQ(dispatch("check_update"), "error: Command check_update not found");
  EXPECT_EQ(dispatch("connection_check"), "error: Command connection_check not found");
  // Through the shell as a page calls it.
  EXPECT_EQ(call("get_view").front(), '{');
}

// The shell hands the page's text on as written: a key given twice inside a preset operation
// reaches the decoder, which refuses it; arguments that are not JSON never reach it.
TEST_F(DispatcherTest, ArgumentsArriveAsThePageWroteThem) {
  start();
  EXPECT_EQ(call("edit_preset", R"({"phoneId":"a","operation":{"kind":"a","kind":"b"}})"),
            "invalid args `operation` for command `edit_preset`: duplicate field `kind`");
  // Byte offsets count from zero: the number starts after the ten characters {"height": and the
  // escape below after the seven of {"id":".
  EXPECT_EQ(call("flyout_fit", R"({"height":1e999})"),
            "a call's arguments are not valid JSON: number overflow parsing '1e999' (byte 10)");
  EXPECT_EQ(call("forget", R"({"id":"\udc00"})"),
            "a call's arguments are not valid JSON: invalid string: lone surrogate U+DC00 (byte 7)");
}

TEST_F(DispatcherTest, RunsAnAsynchronousBodyWithDecodedArgumentsAndAnswersLater) {
  services_override_ = test_services();
  // The body gives the version back as JSON text, so the quotes in the expected answer show that
  // the decoded argument reached it.
  services_override_->async_commands["install_update"] = [](AppHandle&, const Json& args) {
    return Result<std::string>(Json(args.at("version")).dump());
  };
  start();
  EXPECT_EQ(call("install_update", R"({"version":"1.2.0"})"), R"("1.2.0")");
  EXPECT_EQ(call("install_update", "{}"),
            "invalid args `version` for command `install_update`: command install_update "
            "missing required key version");
}

TEST_F(DispatcherTest, ForgetRemovesThePhoneRefreshesAndEmitsChanged) {
  Phone phone{"0123456789abcdef0123456789abcdef", "Pixel", "Pixel 8", std::string(64, 'a'), 1, 2};
  save_phones({phone});
  start();
  settle();
  // A refused call must leave no trace: the phone is still saved and no changed event has gone
  // out.
  EXPECT_EQ(call("forget", "{}"),
            "invalid args `id` for command `forget`: command forget missing required key id");
  EXPECT_EQ(saved_phones(server()).size(), 1u);
  EXPECT_FALSE(emitted("changed"));
  EXPECT_EQ(call("forget", R"({"id":"0123456789abcdef0123456789abcdef"})"), "null");
  EXPECT_TRUE(saved_phones(server()).empty());
  EXPECT_TRUE(emitted("changed"));
}

TEST_F(DispatcherTest, SetPlaceAcceptsOnlyTheFourWordsAndRollsBackOnFailure) {
  start();
  settle();
  const auto policies_at_start = shell_.activation_policies().size();
  // The match is exact: a leading or trailing space or a capital letter is enough to be refused.
  for (std::string_view refused : {"tray", " dock", "", "Dock", "both "}) {
    EXPECT_EQ(call("set_place", Json{{"place", refused}}.dump()), "Unknown icon location.");
  }
  EXPECT_EQ(shell_.activation_policies().size(), policies_at_start);
  EXPECT_FALSE(fs::exists(data_ / "place"));

  shell_.window(shell::kMainWindow).visible = false;
  EXPECT_EQ(call("set_place", R"({"place":"menubar"})"), "null");
  EXPECT_EQ(shell_.activation_policies().back(), shell::ActivationPolicy::accessory);
  EXPECT_EQ(shell_.tray_visible(), true);
  EXPECT_EQ(*read_value_file(data_ / "place"), "menubar");
  EXPECT_EQ(app().place.get(), "menubar");
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  EXPECT_TRUE(emitted("changed"));

  // The tray refuses: the old place is applied again and nothing is written.
  shell_.clear_emitted();
  // Only the next tray call is made to fail, so the one that puts menubar back can succeed.
  shell_.fail_next_tray_call("no tray host");
  EXPECT_EQ(call("set_place", R"({"place":"dock"})"), "no tray host");
  EXPECT_EQ(shell_.activation_policies().back(), shell::ActivationPolicy::accessory);
  EXPECT_EQ(shell_.tray_visible(), true);
  EXPECT_EQ(app().place.get(), "menubar");
  EXPECT_EQ(*read_value_file(data_ / "place"), "menubar");
  EXPECT_FALSE(emitted("changed"));

  // The file cannot be written: the old place comes back and the system's text is the answer.
  fs::remove(data_ / "place");
  // A directory under the file's name makes the write fail whatever rights the test runs with,
  // which removing write permission would not do for root.
  fs::create_directory(data_ / "place");
  EXPECT_EQ(call("set_place", R"({"place":"both"})"), "Is a directory");
  EXPECT_EQ(shell_.activation_policies().back(), shell::ActivationPolicy::accessory);
  EXPECT_EQ(app().place.get(), "menubar");
}

TEST(FlyoutPlacement, ClampsTheSizeAndPlacesNextToTheIcon) {
  // No icon rectangle means no position, just a size. The missing width becomes 330 and the height
  // 1000 is cut to 640.
  auto none = place_flyout(1000, std::nullopt, 1.0, std::nullopt, std::nullopt);
  EXPECT_EQ(none.width, 330);
  EXPECT_EQ(none.height, 640);
  EXPECT_FALSE(none.position);
  // Widths are held between 280 and 360 and heights between 120 and 640: 100 by 50 grows to 280 by
  // 120, and a width of 500 shrinks to 360.
  EXPECT_EQ(place_flyout(50, 100, 1.0, std::nullopt, std::nullopt).width, 280);
  EXPECT_EQ(place_flyout(50, 100, 1.0, std::nullopt, std::nullopt).height, 120);
  EXPECT_EQ(place_flyout(200, 500, 1.0, std::nullopt, std::nullopt).width, 360);

  const shell::Rect monitor{0, 0, 1920, 1080};
  // An icon in the top bar: below it, centred, 12 points down.
  auto top = place_flyout(300, 330, 1.0, shell::Rect{1000, 0, 24, 24}, monitor);
  // Half of the width 330 is taken from the icon's centre at 1012, giving x 847; y is 36.
  EXPECT_EQ(top.position, (std::pair<std::int32_t, std::int32_t>{1000 + 12 - 165, 24 + 12}));
  // An icon at the bottom right: above it, kept 12 points inside the right edge.
  auto bottom = place_flyout(300, 330, 1.0, shell::Rect{1900, 1056, 20, 24}, monitor);
  // Centring would give 1910 - 165 = 1745, but the largest x that keeps the margin is 1578. y is
  // 744.
  EXPECT_EQ(bottom.position, (std::pair<std::int32_t, std::int32_t>{1920 - 330 - 12, 1056 - 300 - 12}));
  // Physical pixels at scale 2.
  auto scaled = place_flyout(300, 330, 2.0, shell::Rect{1000, 0, 48, 48}, shell::Rect{0, 0, 3840, 2160});
  // Size and gap both double: 330 points are 660 pixels, half of which is taken from the icon's
  // centre at 1024, and 12 points become 24 pixels, giving 694 and 72.
  EXPECT_EQ(scaled.position, (std::pair<std::int32_t, std::int32_t>{1024 - 330, 48 + 24}));
  // No monitor known: the first placement stays, even above the screen.
  auto free = place_flyout(300, 330, 1.0, shell::Rect{1000, 0, 24, 24}, std::nullopt);
  // Above the icon is the first choice, and without a monitor nothing moves it: y is 0 - 300 - 12
  // = -312.
  EXPECT_EQ(free.position, (std::pair<std::int32_t, std::int32_t>{847, -312}));
  // A monitor smaller than the flyout and its margins: at the top-left margin, no empty clamp.
  auto tiny = place_flyout(300, 330, 1.0, shell::Rect{100, 0, 24, 24}, shell::Rect{50, 0, 200, 200});
  // The right limit would be 50 + 200 - 330 - 12 = -92, left of the left limit 50 + 12 = 62.
  // std::clamp is undefined for crossed limits, so the left one has to win.
  EXPECT_EQ(tiny.position, (std::pair<std::int32_t, std::int32_t>{62, 12}));
  // Halves round away from zero.
  auto half = place_flyout(300, 331, 1.0, shell::Rect{1000, 0, 24, 24}, std::nullopt);
  EXPECT_EQ(half.position->first, 847);  // 1012 - 165.5 = 846.5
}

TEST_F(DispatcherTest, FlyoutFitSizesAndMovesTheWindow) {
  start();
  shell_.clear_window_calls();
  EXPECT_EQ(call("flyout_fit", R"({"height":1000})"), "null");
  EXPECT_EQ(shell_.window(shell::kFlyoutWindow).width, 330);
  EXPECT_EQ(shell_.window(shell::kFlyoutWindow).height, 640);
  EXPECT_EQ(shell_.window_calls().size(), 1u);  // no tray click yet: size only

  app().tray_rect.set(shell::Rect{1000, 0, 24, 24});
  shell_.window(shell::kFlyoutWindow).monitor = shell::Rect{0, 0, 1920, 1080};
  EXPECT_EQ(call("flyout_fit", R"({"height":300,"width":330})"), "null");
  // Icon, monitor and size match the top bar case of FlyoutPlacement, hence the same 847 and 36.
  EXPECT_EQ(shell_.window(shell::kFlyoutWindow).x, 847);
  EXPECT_EQ(shell_.window(shell::kFlyoutWindow).y, 36);

  shell_.remove_window(shell::kFlyoutWindow);
  // A flyout window that no longer exists is not an error for the page.
  EXPECT_EQ(call("flyout_fit", R"({"height":300})"), "null");
}

TEST_F(DispatcherTest, AllowNetworkProbesOnlyTheInjectedInterfacesOnce) {
  // Two of the four must be skipped: lo because it is the loopback interface, and tun0 because it
  // has no broadcast address.
  broadcasts_ = {{"lo", "127.0.0.1", "127.255.255.255"},
                 {"eth0", "10.0.0.5", "10.0.0.255"},
                 {"wlan0", "192.168.7.3", "192.168.7.255"},
                 {"tun0", "10.8.0.2", ""}};
  start();
  settle();
  EXPECT_FALSE(app().network_asked.load());
  EXPECT_FALSE(server().discovery_enabled.load());
  EXPECT_EQ(call("allow_network"), "null");
  EXPECT_EQ(*read_value_file(data_ / "network-asked"), "1");
  EXPECT_TRUE(app().network_asked.load());
  EXPECT_TRUE(server().discovery_enabled.load());
  EXPECT_TRUE(emitted("changed"));
  {
    // The block releases the lock before the next allow_network call; a probe recorded under the
    // same mutex would otherwise wait on this thread.
    std::lock_guard lock(probes_->mutex);
    ASSERT_EQ(probes_->sent.size(), 2u);
    EXPECT_EQ(probes_->sent[0].address, "10.0.0.255");
    EXPECT_EQ(probes_->sent[1].address, "192.168.7.255");
    for (const auto& sent : probes_->sent) {
      EXPECT_EQ(sent.bytes, "OVHI");
      EXPECT_TRUE(sent.broadcast);
      EXPECT_EQ(sent.port, server().config().udp_port);
    }
  }
  // The second time opens the settings pane and sends nothing.
  EXPECT_EQ(call("allow_network"), "null");
  // The first call set network_asked, so this one opens the pane instead.
  EXPECT_EQ(panes_, std::vector<std::string>{"local_network"});
  std::lock_guard lock(probes_->mutex);
  EXPECT_EQ(probes_->sent.size(), 2u);
}

TEST_F(DispatcherTest, AllowNetworkAnswersTheSystemsTextWhenTheMarkerCannotBeWritten) {
  start();
  fs::create_directory(data_ / "network-asked");
  EXPECT_EQ(call("allow_network"), "Is a directory");
  // The flag must not run ahead of the marker file: nothing was written, so the program still
  // counts as not having asked.
  EXPECT_FALSE(app().network_asked.load());
}

TEST_F(DispatcherTest, OpenMainNavigatesAndDrivesTheAddDialog) {
  start();
  settle();
  shell_.window(shell::kFlyoutWindow).visible = true;
  EXPECT_EQ(call("open_main", R"({"target":"add"})"), "null");
  EXPECT_FALSE(shell_.window(shell::kFlyoutWindow).visible);
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  // The target add means the phones page with the add dialog open, so navigate carries phones and
  // not add.
  EXPECT_TRUE(app().add_open.load());
  auto events = shell_.emitted();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].event, "navigate");
  EXPECT_EQ(events[0].payload_json, R"("phones")");

  EXPECT_EQ(call("open_main", R"({"target":"about"})"), "null");
  EXPECT_FALSE(app().add_open.load());
  // "navigate" before the "changed" of the turn.
  EXPECT_EQ(shell_.emitted().back().event, "changed");
  EXPECT_EQ(shell_.emitted().end()[-2].payload_json, R"("about")");

  settle();
  // An unknown target is not refused: it answers null and, with the earlier events cleared by
  // settle, leaves the event list empty.
  EXPECT_EQ(call("open_main", R"({"target":"elsewhere"})"), "null");
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(DispatcherTest, InputMonitorFollowsTheMainWindowsVisibility) {
  hidden_ = true;
  start();
  EXPECT_EQ(call("set_input_monitor", R"({"enabled":true})"), "null");
  // A hidden main window keeps the monitor off whatever enabled says, and the page still gets
  // null, not an error.
  EXPECT_FALSE(app().input_monitor.load());
  shell_.window(shell::kMainWindow).visible = true;
  EXPECT_EQ(call("set_input_monitor", R"({"enabled":true})"), "null");
  EXPECT_TRUE(app().input_monitor.load());
  // visible is still true here, so this shows that a minimised window counts as not visible.
  shell_.window(shell::kMainWindow).minimized = true;
  EXPECT_EQ(call("set_input_monitor", R"({"enabled":true})"), "null");
  EXPECT_FALSE(app().input_monitor.load());
}

TEST_F(DispatcherTest, BluetoothAndInputSettingsGoThroughTheDesktopsPanels) {
  start();
  EXPECT_EQ(call("open_bluetooth_settings"), "null");
  EXPECT_EQ(call("open_input_settings"), "null");
  EXPECT_EQ(panes_, (std::vector<std::string>{"bluetooth", "input"}));
  // No tool of the other system is started for them.
  EXPECT_TRUE(processes_->calls().empty());
}

TEST_F(DispatcherTest, ConnectionCheckAnswersTheRecordAndQueuesItsUsageEvent) {
  services_override_ = test_services();
  services_override_->run_connection_check = [](AppHandle&) {
    ConnectionCheck check;
    check.listening = true;
    check.address = "192.168.1.20";
    check.network = NetworkRecord{"none", "other", "eth0"};
    check.firewall = "off";
    check.last = LastPhone{"Pixel", 1700000000, false};
    // The second member is kept apart from the record and must not show up in the page's answer.
    return CheckedConnection{check, {"no_phone"}};
  };
  start();
  // permissions and vpn were left unset and appear as null, airdrop_everyone as false, and the
  // last phone is written as an array of three, not as an object.
  EXPECT_EQ(call("connection_check"),
            R"({"listening":true,"address":"192.168.1.20","network":{"profile":"none","medium":"other","adapter":"eth0"},)"
            R"("firewall":"off","permissions":null,"vpn":null,"airdrop_everyone":false,"last":["Pixel",1700000000,false]})");
}

}  // namespace
}  // namespace ov::app
