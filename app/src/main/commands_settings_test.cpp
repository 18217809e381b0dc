/*
 * Drives the settings commands by name through the fixture's fake shell and checks the answer
 * text, the files in the data folder and the events the pages receive. Most tests start the app,
 * call commands and then compare the whole event list, so an extra announcement fails as surely as
 * a missing one. SettingsButtonsTest adds scripts that stand in for the desktop's settings
 * programs and record their arguments in a file. The last test runs the permission poll with an
 * injected pause, so its two minutes take no real time.
 */
#include "main/commands_settings.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "i18n/language_settings.h"
#include "main/background.h"
#include "main/behaviour_fixture.h"
#include "main/services_desktop.h"
#include "ports/event_permission.h"
#include "testing/read_only_folder.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A missing file gives no value and an empty file gives "", which lets the tests tell an absent
// marker from one without content.
std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsCommandsTest : public BehaviourFixture {
 protected:
  // The language is the process's: every test leaves it at "system".
  ~SettingsCommandsTest() override {
    (void)i18n::set_language("system", i18n::LanguageChangeHooks{[] {}, [] {}});
  }
};

// Each marker goes through on, off and on again. The first call deletes nothing yet still counts
// as a change, so two commands of three calls each make six events.
TEST_F(SettingsCommandsTest, MarkersAreWrittenAndRemovedAndEachChangeIsAnnounced) {
  start_behaviours();
  struct Case {
    const char* command;
    const char* key;
    const char* marker;
  };
  for (const Case& c : {Case{"set_notifications", "on", "notifications-off"},
                        Case{"set_telemetry", "on", "telemetry-off"}}) {
    // Switching on with no marker is fine.
    EXPECT_EQ(call(c.command, std::string(R"({")") + c.key + R"(":true})"), "null");
    EXPECT_FALSE(fs::exists(data_ / c.marker));
    EXPECT_EQ(call(c.command, std::string(R"({")") + c.key + R"(":false})"), "null");
    EXPECT_EQ(file_text(data_ / c.marker), "1") << c.command;
    EXPECT_EQ(call(c.command, std::string(R"({")") + c.key + R"(":true})"), "null");
    EXPECT_FALSE(fs::exists(data_ / c.marker));
  }
  EXPECT_EQ(page_events(), std::vector<std::string>(6, "changed"));
}

// Each "changed" makes every page read the whole view again: the changes of one turn of the
// main loop (here a burst of page calls delivered before the loop turns) are told once.
TEST_F(SettingsCommandsTest, ABurstOfChangesInOneTurnIsToldOnce) {
  // invoke is used directly here, so nothing posted runs between the calls. Even rounds write the
  // marker and odd ones remove it; all 500 leave a single announcement waiting for run_posted.
  start_behaviours();
  for (int i = 0; i < 500; ++i) {
    auto answer = shell_.invoke("set_notifications", i % 2 == 0 ? R"({"on":false})" : R"({"on":true})").answer();
    ASSERT_TRUE(answer && answer->ok());
  }
  EXPECT_TRUE(shell_.emitted().empty());  // nothing while the turn lasts
  shell_.run_posted();
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
  // A change in a later turn is told again.
  EXPECT_EQ(call("set_telemetry", R"({"on":false})"), "null");
  EXPECT_EQ(page_events(), (std::vector<std::string>{"changed", "changed"}));
}

// The folder in the marker's place holds another one, and finding that inner folder afterwards
// proves that neither call replaced or emptied it.
TEST_F(SettingsCommandsTest, AMarkerThatCannotBeWrittenAnswersTheSystemsTextAndChangesNothing) {
  start_behaviours();
  // A folder in the marker's place: neither written nor removed (works for root as well).
  fs::create_directories(data_ / "notifications-off" / "inside");
  EXPECT_EQ(call("set_notifications", R"({"on":false})"), "Is a directory");
  EXPECT_EQ(call("set_notifications", R"({"on":true})"), "Is a directory");
  EXPECT_TRUE(fs::is_directory(data_ / "notifications-off" / "inside"));
  EXPECT_TRUE(shell_.emitted().empty());

}

using ov::testing::make_read_only;
using ov::testing::make_writable;

// Here the folder refuses the write, not the marker. The language command is included because it
// must not switch the language in use when its choice cannot be stored.
TEST_F(SettingsCommandsTest, AReadOnlyDataFolderAnswersTheSystemsTextAndChangesNothing) {
  start_behaviours();
  // The helper returns the error text to expect, or an empty one where the folder could not be
  // made read-only, for which the test is skipped.
  const std::string error = make_read_only(data_);
  if (error.empty())
    GTEST_SKIP() << "this file system cannot make the folder read-only";
  EXPECT_EQ(call("set_notifications", R"({"on":false})"), error);
  EXPECT_EQ(call("set_telemetry", R"({"on":false})"), error);
  EXPECT_EQ(call("set_language", R"({"choice":"ja"})"), error);
  // The language is read while the folder is still read-only, straight after the refused change.
  // Write access then returns before the results are compared.
  const std::string lang = nlohmann::json::parse(call("get_strings"))["lang"];
  make_writable(data_);
  EXPECT_NE(lang, "ja");
  EXPECT_FALSE(fs::exists(data_ / "notifications-off"));
  EXPECT_FALSE(fs::exists(data_ / "telemetry-off"));
  EXPECT_TRUE(shell_.emitted().empty());
  // Beyond no event having gone out, none may be waiting for the next turn of the loop either.
  EXPECT_EQ(shell_.posted_count(), 0u);
}

// The first run has no updater key, so the command is refused and leaves no marker. The second has
// one and goes through both switches, without any event.
TEST_F(SettingsCommandsTest, UpdateChecksNeedTheBuildsUpdaterKeyAndSayNothing) {
  start_behaviours();
  EXPECT_EQ(call("set_update_checks", R"({"enabled":false})"),
            "This installation uses a different update channel.");
  EXPECT_FALSE(fs::exists(data_ / "automatic-updates-off"));
  // The first app is closed before a second one starts with other options.
  handle_.reset();

  auto options = behaviour_options();
  options.updater_key = "key";
  start_behaviours(options);
  EXPECT_EQ(call("set_update_checks", R"({"enabled":false})"), "null");
  // This marker is an empty file: its presence alone turns the checks off.
  EXPECT_EQ(file_text(data_ / "automatic-updates-off"), "");
  EXPECT_EQ(call("set_update_checks", R"({"enabled":true})"), "null");
  EXPECT_FALSE(fs::exists(data_ / "automatic-updates-off"));
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(SettingsCommandsTest, TheComputerNameIsTrimmedCutTo64AndResetToTheSystemName) {
  start_behaviours();
  EXPECT_EQ(call("set_pc_name", R"({"name":"  Den PC \t"})"), R"("Den PC")");
  EXPECT_EQ(file_text(data_ / "name"), "Den PC");
  EXPECT_EQ(server().computer_name(), "Den PC");
  EXPECT_EQ(page_events().front(), "changed");  // then the server's own, through the bridge
  EXPECT_NE(shell_.tray_menu()->at(0).label, "");  // the tray shows the name

  // The input is 71 characters long. The control character is dropped, which leaves "A" and 69
  // times "b", and the cut to 64 keeps "A" and 63 of them.
  const std::string seventy = "A\x01" + std::string(69, 'b');
  const std::string first64 = "A" + std::string(63, 'b');
  EXPECT_EQ(call("set_pc_name", nlohmann::json{{"name", seventy}}.dump()), "\"" + first64 + "\"");
  EXPECT_EQ(file_text(data_ / "name"), first64);

  // Both ways to reset are tried: a name of only spaces, and the system's own name typed in.
  // Neither may leave a name file behind.
  for (const char* reset : {R"({"name":"   "})", R"({"name":"Test Desk"})"}) {
    EXPECT_EQ(call("set_pc_name", reset), R"("Test Desk")");
    EXPECT_FALSE(fs::exists(data_ / "name"));
    EXPECT_EQ(server().computer_name(), "Test Desk");
  }
}

// Covers the order inside the reset: the file must be gone before the server changes its name, so
// a removal that fails has to leave "Den" in place.
TEST_F(SettingsCommandsTest, AFailedResetChangesNothing) {
  start_behaviours();
  ASSERT_EQ(call("set_pc_name", R"({"name":"Den"})"), R"("Den")");
  // The first rename sends events of its own. They are let through and cleared here, so the last
  // check sees only what the failed reset sends.
  quiet();
  shell_.clear_emitted();
  fs::remove(data_ / "name");
  // A folder that is not empty takes the file's place, which makes the removal fail.
  fs::create_directories(data_ / "name" / "inside");
  EXPECT_EQ(call("set_pc_name", R"({"name":""})"), "Is a directory");
  EXPECT_EQ(server().computer_name(), "Den");
  EXPECT_TRUE(shell_.emitted().empty());
}

// The configured site address ends in a slash, yet the opened ones must not contain a double
// slash. Ids are matched exactly, so "Website" with a capital is unknown.
TEST_F(SettingsCommandsTest, LinksOpenTheirFixedAddressesAndUnknownIdsAreRefused) {
  auto options = behaviour_options();
  options.website_url = "https://example.org/";
  options.ideas_url = "https://ideas.example.net/board";
  start_behaviours(options);
  EXPECT_EQ(call("open_link", R"({"id":"ideas"})"), "null");
  EXPECT_EQ(call("open_link", R"({"id":"privacy"})"), "null");
  EXPECT_EQ(call("open_link", R"({"id":"website"})"), "null");
  EXPECT_EQ(shell_.opened_urls(),
            (std::vector<std::string>{"https://ideas.example.net/board",
                                      "https://example.org/privacy/", "https://example.org/"}));
  EXPECT_EQ(call("open_link", R"({"id":"Website"})"), "Unknown link.");
  EXPECT_EQ(call("open_link", R"({"id":""})"), "Unknown link.");
  // The count is still three, so the two refused ids opened nothing.
  EXPECT_EQ(shell_.opened_urls().size(), 3u);
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(link_address("guides", "https://h", ""), "https://h/guides/");
  EXPECT_EQ(link_address("support", "https://h//", ""), "https://h/support/");
}

// A default build carries no web addresses: no link opens a host of its own choosing.
TEST_F(SettingsCommandsTest, ADefaultBuildOpensNoLinkAndSaysSo) {
  start_behaviours();
  for (const char* id : {"website", "privacy", "support", "guides", "ideas"})
    EXPECT_EQ(call("open_link", Json{{"id", id}}.dump()), "This build has no address for this link.")
        << id;
  // The refusal is translated when the command runs, so the same link answers in Russian after the
  // switch.
  ASSERT_EQ(call("set_language", R"({"choice":"ru"})"), "null");
  EXPECT_EQ(call("open_link", R"({"id":"privacy"})"), "В этой сборке нет адреса для этой ссылки.");
  EXPECT_TRUE(shell_.opened_urls().empty());
}

// Takes the real connection check from the desktop services and leaves the fixture's other
// services as they are. It checks the keys and their order, then the telemetry event that the
// check sends.
TEST_F(SettingsCommandsTest, TheConnectionCheckRunsOnThisSystemsFacts) {
  services_override_ = behaviour_services();
  Services desktop;
  // The process runner is set before add_desktop_services, so the desktop services are built with
  // the fixture's runner already in place.
  desktop.processes = processes_;
  add_desktop_services(desktop);
  services_override_->run_connection_check = desktop.run_connection_check;
  start(behaviour_options());
  settle();
  (void)take_events();
  const std::string answer = call("connection_check");
  // The ordered JSON type keeps the keys as they were written; the plain one would sort them and
  // hide a change of order. With exceptions off, bad text gives a value that is not an object, and
  // the next line reports it.
  auto check = nlohmann::ordered_json::parse(answer, nullptr, false);
  ASSERT_TRUE(check.is_object()) << answer;
  std::vector<std::string> keys;
  for (const auto& item : check.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"listening", "address", "network", "firewall",
                                            "permissions", "vpn", "airdrop_everyone", "last"}));
  EXPECT_EQ(check["listening"], true);
  EXPECT_EQ(check["permissions"].dump(), R"({"input":true,"network":false})");
  EXPECT_EQ(check["firewall"], "unknown");  // the other system's firewall tool is never run
  EXPECT_EQ(check["airdrop_everyone"], false);
  EXPECT_TRUE(check["last"].is_null());
  auto events = take_events();
  ASSERT_EQ(names_of(events), std::vector<std::string>{"desktop_check"});
  // The event lists what failed. Network permission is false, so "local_network" must be among the
  // entries, and "no_phone" comes last, matching the null "last" above.
  const auto failed = events[0]["properties"]["failed"];
  EXPECT_NE(std::find(failed.begin(), failed.end(), "local_network"), failed.end());
  EXPECT_EQ(failed.back(), "no_phone");
}

// Every button that points at a system setting, with the desktop's settings program played by
// a script on PATH that writes down how it was started.
class SettingsButtonsTest : public SettingsCommandsTest {
 protected:
  // Starts the app as if in the given desktop session. Both scripts are always written, and
  // `installed` decides whether PATH leads to them or to an empty folder.
  void start_on(const std::string& desktop, bool installed) {
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "empty");
    for (const char* name : {"gnome-control-center", "systemsettings"}) {
      const fs::path script = home_ / "bin" / name;
      // Each run appends one line with the program's name and its arguments, such as
      // "gnome-control-center wifi".
      std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (home_ / "started").string()
                            << "'\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    {
      // env_ is shared with the services' environment lookup, so it is changed under the lock.
      std::lock_guard lock(mutex_);
      env_["XDG_CURRENT_DESKTOP"] = desktop;
      env_["PATH"] = (home_ / (installed ? "bin" : "empty")).string() + ":/usr/bin:/bin";
    }
    services_override_ = behaviour_services();
    // A computer with a Wi-Fi device.
    fs::create_directories(home_ / "net" / "wlan0" / "phy80211");
    services_override_->open_settings_pane = desktop_settings_opener(
        std::make_shared<LinuxProcessRunner>(), services_override_->env, (home_ / "net").string());
    start(behaviour_options());
    settle();
    app().network_asked = true;  // the Local Network button opens settings from now on
  }

  // The lines the stand-ins wrote, once `count` are there (they run without being waited for).
  std::vector<std::string> started(std::size_t count, int tries = 1000) {
    std::vector<std::string> lines;
    for (int i = 0; i < tries; ++i) {
      lines.clear();
      std::ifstream in(home_ / "started");
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(5ms);
    }
    return lines;
  }

  // Fills in the ports the server is really bound to, since those are what the commands put into
  // their answers.
  std::string advice(const char* key) {
    const std::string tcp = std::to_string(server().tcp_port.load());
    const std::string udp = std::to_string(server().udp_port.load());
    return i18n::translate(key, {{"tcp", tcp}, {"udp", udp}});
  }

  struct Button {
    const char* command;
    const char* gnome;  // what GNOME Settings is started with; null: nothing opens
    const char* kde;
    const char* advice;
  };
  static constexpr Button kButtons[] = {
      {"open_network_settings", "network", "kcm_networkmanagement", "fallback.network"},
      {"allow_network", "wifi", "kcm_networkmanagement", "fallback.local_network"},
      {"open_bluetooth_settings", "bluetooth", "kcm_bluetooth", "fallback.bluetooth"},
      {"open_firewall_settings", nullptr, nullptr, "fallback.firewall"},
      {"open_input_settings", nullptr, nullptr, "fallback.input.xtest"},
  };

  // No answer is a bare internal error: each is null or a sentence of the tables.
  void expect_each_button(bool kde) {
    // Counts the buttons that opened something. Each one must add exactly one line before the next
    // is pressed, which keeps the last line tied to the current button.
    std::size_t count = 0;
    for (const auto& button : kButtons) {
      const char* panel = kde ? button.kde : button.gnome;
      SCOPED_TRACE(button.command);
      if (panel == nullptr) {
        EXPECT_EQ(call(button.command), advice(button.advice));
        continue;
      }
      EXPECT_EQ(call(button.command), "null");
      const auto lines = started(++count);
      ASSERT_EQ(lines.size(), count);
      EXPECT_EQ(lines.back(), std::string(kde ? "systemsettings " : "gnome-control-center ") + panel);
    }
    // Asks for one line more than expected and waits about 200 ms, so a program started twice, or
    // for a button that should only advise, is noticed.
    EXPECT_EQ(started(count + 1, 40).size(), count);
  }
};

TEST_F(SettingsButtonsTest, GnomeSettingsOpensItsPanels) {
  start_on("ubuntu:GNOME", true);
  expect_each_button(false);
}

TEST_F(SettingsButtonsTest, KdeSystemSettingsOpensItsModules) {
  start_on("KDE", true);
  expect_each_button(true);
}

// With no settings program on PATH, each button must answer with its own advice. Three languages
// are tried, and the exact sentences are then checked for a few buttons.
TEST_F(SettingsButtonsTest, WithoutTheDesktopsSettingsEachButtonSaysWhatToDoInTheUsersLanguage) {
  start_on("GNOME", false);
  for (const char* language : {"en", "ja", "ar"}) {
    ASSERT_EQ(call("set_language", Json{{"choice", language}}.dump()), "null");
    for (const auto& button : kButtons) {
      SCOPED_TRACE(std::string(language) + " " + button.command);
      const std::string answer = call(button.command);
      EXPECT_EQ(answer, advice(button.advice));
      EXPECT_NE(answer, button.advice);  // the table has the text
      EXPECT_EQ(answer.find("could not"), std::string::npos);
      // A brace left in the answer would mean a port placeholder was not filled in.
      EXPECT_EQ(answer.find('{'), std::string::npos);
    }
  }
  // The loop ends with Arabic, so that language is still in effect here.
  EXPECT_EQ(call("open_bluetooth_settings"),
            "افتح إعدادات Bluetooth في النظام. إذا كان Bluetooth متوقفًا فشغّله (في الطرفية: bluetoothctl power on).");
  ASSERT_EQ(call("set_language", R"({"choice":"en"})"), "null");
  EXPECT_EQ(call("open_bluetooth_settings"),
            "Open your desktop's Bluetooth settings. If Bluetooth is off, turn it on (in a terminal: "
            "bluetoothctl power on).");
  EXPECT_EQ(call("open_firewall_settings"),
            "Open your firewall's settings and allow incoming connections on TCP port " +
                std::to_string(server().tcp_port.load()) + " and UDP port " +
                std::to_string(server().udp_port.load()) + " (with ufw: sudo ufw allow " +
                std::to_string(server().tcp_port.load()) + "/tcp and sudo ufw allow " +
                std::to_string(server().udp_port.load()) + "/udp).");
  // Another desktop's session: its tools are there, but GNOME Settings would not run in it.
  {
    std::lock_guard lock(mutex_);
    env_["XDG_CURRENT_DESKTOP"] = "XFCE";
    // PATH now leads to the scripts, so only the session's name can keep them from being started.
    env_["PATH"] = (home_ / "bin").string();
  }
  EXPECT_EQ(call("open_bluetooth_settings"), advice("fallback.bluetooth"));
  // No line at all may have been written, which covers the earlier calls in this test as well.
  EXPECT_TRUE(started(1, 40).empty());
}

// "How to Fix" answers for the way input reaches this session: an X server without XTest (as
// through ssh -X) gets its own remedy, not the advice to choose an Xorg session. On the portal's
// route the button asks the desktop instead (InputGrantTest).
TEST_F(SettingsButtonsTest, HowToFixAnswersForTheSessionsWayIn) {
  start_on("GNOME", false);
  // Each row pairs an input route with the display variables. Without a route, an X display or no
  // display at all gives the XTest advice, and Wayland alone gives the general one. The Xwayland
  // route has its own text.
  struct Case {
    InputRoute route;
    const char* display;
    const char* wayland;
    const char* advice;
  };
  for (const Case& c : {Case{InputRoute::none, ":1", "", "fallback.input.xtest"},
                        Case{InputRoute::none, "", "", "fallback.input.xtest"},
                        Case{InputRoute::none, "", "wayland-0", "fallback.input"},
                        Case{InputRoute::xwayland, ":1", "wayland-0", "permissions.access.xwayland"}}) {
    {
      std::lock_guard lock(mutex_);
      env_["DISPLAY"] = c.display;
      env_["WAYLAND_DISPLAY"] = c.wayland;
    }
    install_system_input_route(c.route);
    EXPECT_EQ(call("open_input_settings"), advice(c.advice)) << c.advice << " " << c.display;
  }
  // The loop ends on the Xwayland route, so the route is set back to none.
  install_system_input_route(InputRoute::none);
  // The X server's remedy names what refuses XTest; the Wayland one what to log in to.
  EXPECT_NE(advice("fallback.input.xtest").find("ssh -X"), std::string::npos);
  EXPECT_EQ(advice("fallback.input.xtest").find("Xorg"), std::string::npos);
  EXPECT_NE(advice("fallback.input").find("Xorg"), std::string::npos);
}

// The fixture's pane opener succeeds and records each pane, which shows that the network button
// asks for "other". The later parts check that a refused login item announces nothing, and that a
// change or a dismissed notice announces once.
TEST_F(SettingsCommandsTest, PanesAutostartAndTheNoticeCommands) {
  start_behaviours();
  EXPECT_EQ(call("open_network_settings"), "null");
  EXPECT_EQ(call("open_firewall_settings"), "null");
  EXPECT_EQ(panes_, (std::vector<std::string>{"other", "firewall"}));

  // The failure applies to the next call only, so the second set_autostart goes through.
  shell_.fail_next_login_item("no autostart folder");
  EXPECT_EQ(call("set_autostart", R"({"on":true})"), "no autostart folder");
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(call("set_autostart", R"({"on":false})"), "null");
  EXPECT_EQ(shell_.login_item_calls().back(), false);
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});

  shell_.clear_emitted();
  app().notice.set(Notice{"version_phone_newer", clock_now()});
  EXPECT_EQ(call("dismiss_notice"), "null");
  EXPECT_FALSE(app().notice.get());
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
}

// With access granted, the command itself sends nothing, so the one "changed" must come from the
// poll. The loop waits up to about two seconds for it.
TEST_F(SettingsCommandsTest, AllowInputAnswersTheSystemAndStartsThePoll) {
  start_behaviours();
  EXPECT_EQ(call("allow_input"), "true");
  EXPECT_EQ(access_requests_.load(), 1);
  // Granted already: the poll's first check says so.
  for (int i = 0; i < 400 && count_emitted("changed") == 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(count_emitted("changed"), 1);

  input_allowed_ = false;
  EXPECT_EQ(call("allow_input"), "false");
}

// The pause is passed in as a function, so the test records each length without sleeping.
// Returning true lets the poll go on.
TEST_F(SettingsCommandsTest, ThePermissionPollChecksOnceASecondForTwoMinutes) {
  start_behaviours();
  input_allowed_ = false;
  std::vector<std::chrono::milliseconds> pauses;
  accessibility_poll(*handle_, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    return true;
  });
  // Access never arrives: the poll gives up after 120 pauses of one second and tells the pages
  // nothing.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(120, 1s));
  EXPECT_TRUE(shell_.emitted().empty());

  pauses.clear();
  accessibility_poll(*handle_, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    // Access appears during the fifth pause. The check that follows must see it, end the poll and
    // announce the change once.
    input_allowed_ = pauses.size() == 5;
    return true;
  });
  EXPECT_EQ(pauses.size(), 5u);
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
}

}  // namespace
}  // namespace ov::app
