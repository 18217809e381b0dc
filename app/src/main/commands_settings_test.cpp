#include "main/commands_settings.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "main/background.h"
#include "main/behaviour_fixture.h"
#include "main/services_desktop.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsCommandsTest : public BehaviourFixture {};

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

TEST_F(SettingsCommandsTest, AMarkerThatCannotBeWrittenAnswersTheSystemsTextAndChangesNothing) {
  start_behaviours();
  // A folder in the marker's place: neither written nor removed (works for root as well).
  fs::create_directories(data_ / "notifications-off" / "inside");
  EXPECT_EQ(call("set_notifications", R"({"on":false})"), "Is a directory");
  EXPECT_EQ(call("set_notifications", R"({"on":true})"), "Is a directory");
  EXPECT_TRUE(fs::is_directory(data_ / "notifications-off" / "inside"));
  EXPECT_TRUE(shell_.emitted().empty());

}

// The data folder made read-only: immutable for root (whom permissions do not stop), else
// without write permission. Answers the text the system gives for a file made there.
std::string make_read_only(const fs::path& folder) {
  if (::geteuid() == 0) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
      return "";
    flags |= FS_IMMUTABLE_FL;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!set)
      return "";
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  int probe = ::open((folder / "probe").c_str(), O_CREAT | O_WRONLY, 0644);
  if (probe >= 0) {
    ::close(probe);
    return "";
  }
  return std::strerror(errno);
}

void make_writable(const fs::path& folder) {
  if (::geteuid() == 0) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
      ::close(fd);
  }
  fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(SettingsCommandsTest, AReadOnlyDataFolderAnswersTheSystemsTextAndChangesNothing) {
  start_behaviours();
  const std::string error = make_read_only(data_);
  if (error.empty())
    GTEST_SKIP() << "this file system cannot make the folder read-only";
  EXPECT_EQ(call("set_notifications", R"({"on":false})"), error);
  EXPECT_EQ(call("set_telemetry", R"({"on":false})"), error);
  EXPECT_EQ(call("set_language", R"({"choice":"ja"})"), error);
  const std::string lang = nlohmann::json::parse(call("get_strings"))["lang"];
  make_writable(data_);
  EXPECT_NE(lang, "ja");
  EXPECT_FALSE(fs::exists(data_ / "notifications-off"));
  EXPECT_FALSE(fs::exists(data_ / "telemetry-off"));
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(shell_.posted_count(), 0u);
}

TEST_F(SettingsCommandsTest, UpdateChecksNeedTheBuildsUpdaterKeyAndSayNothing) {
  start_behaviours();
  EXPECT_EQ(call("set_update_checks", R"({"enabled":false})"),
            "This installation uses a different update channel.");
  EXPECT_FALSE(fs::exists(data_ / "automatic-updates-off"));
  handle_.reset();

  auto options = behaviour_options();
  options.updater_key = "key";
  start_behaviours(options);
  EXPECT_EQ(call("set_update_checks", R"({"enabled":false})"), "null");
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
  EXPECT_GT(shell_.posted_count(), 0u);  // the tray shows the name
  shell_.run_posted();
  EXPECT_NE(shell_.tray_menu()->at(0).label, "");

  const std::string seventy = "A\x01" + std::string(69, 'b');
  const std::string first64 = "A" + std::string(63, 'b');
  EXPECT_EQ(call("set_pc_name", nlohmann::json{{"name", seventy}}.dump()), "\"" + first64 + "\"");
  EXPECT_EQ(file_text(data_ / "name"), first64);

  for (const char* reset : {R"({"name":"   "})", R"({"name":"Test Desk"})"}) {
    EXPECT_EQ(call("set_pc_name", reset), R"("Test Desk")");
    EXPECT_FALSE(fs::exists(data_ / "name"));
    EXPECT_EQ(server().computer_name(), "Test Desk");
  }
}

TEST_F(SettingsCommandsTest, AFailedResetChangesNothing) {
  start_behaviours();
  ASSERT_EQ(call("set_pc_name", R"({"name":"Den"})"), R"("Den")");
  quiet();
  shell_.clear_emitted();
  fs::remove(data_ / "name");
  fs::create_directories(data_ / "name" / "inside");
  EXPECT_EQ(call("set_pc_name", R"({"name":""})"), "Is a directory");
  EXPECT_EQ(server().computer_name(), "Den");
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(SettingsCommandsTest, LinksOpenTheirFixedAddressesAndUnknownIdsAreRefused) {
  auto options = behaviour_options();
  options.website_host = "example.org";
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
  EXPECT_EQ(shell_.opened_urls().size(), 3u);
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(link_address("guides", "h", ""), "https://h/guides/");
  EXPECT_EQ(link_address("support", "h", ""), "https://h/support/");
}

TEST_F(SettingsCommandsTest, TheConnectionCheckRunsOnThisSystemsFacts) {
  services_override_ = behaviour_services();
  Services desktop;
  desktop.processes = processes_;
  add_desktop_services(desktop);
  services_override_->run_connection_check = desktop.run_connection_check;
  start(behaviour_options());
  settle();
  (void)take_events();
  const std::string answer = call("connection_check");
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
  const auto failed = events[0]["properties"]["failed"];
  EXPECT_NE(std::find(failed.begin(), failed.end(), "local_network"), failed.end());
  EXPECT_EQ(failed.back(), "no_phone");
}

TEST_F(SettingsCommandsTest, PanesAutostartAndTheNoticeCommands) {
  start_behaviours();
  EXPECT_EQ(call("open_network_settings"), "null");
  EXPECT_EQ(call("open_firewall_settings"), "null");
  EXPECT_EQ(panes_, (std::vector<std::string>{"other", "firewall"}));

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

TEST_F(SettingsCommandsTest, ThePermissionPollChecksOnceASecondForTwoMinutes) {
  start_behaviours();
  input_allowed_ = false;
  std::vector<std::chrono::milliseconds> pauses;
  accessibility_poll(*handle_, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    return true;
  });
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(120, 1s));
  EXPECT_TRUE(shell_.emitted().empty());

  pauses.clear();
  accessibility_poll(*handle_, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    input_allowed_ = pauses.size() == 5;
    return true;
  });
  EXPECT_EQ(pauses.size(), 5u);
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
}

}  // namespace
}  // namespace ov::app
