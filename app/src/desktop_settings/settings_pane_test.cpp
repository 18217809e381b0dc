/*
 * Checks which command line opens a desktop's own settings panel, when nothing is opened, and
 * which advice key belongs to each pane. The fixture builds a temporary folder holding small
 * programs and a network device tree, and passes both on in a session, so the results don't depend
 * on the desktop or programs of the machine running the tests. The tests first compare the chosen
 * argument list, then start it through a fake runner that records its calls.
 */
#include "desktop_settings/settings_pane.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

class SettingsPane : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so it needs a writable string. The tree starts
  // with one Wi-Fi device, which is why the GNOME local_network case gets the wifi panel unless a
  // test rebuilds the folder.
  SettingsPane() {
    std::string pattern = (fs::temp_directory_path() / "ov-panes-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "net" / "wlp2s0" / "phy80211");
  }
  ~SettingsPane() override { fs::remove_all(root_); }

  // The script does nothing but exit with success. Its full path is returned because the tests
  // expect that path, not the bare name, as the first argument.
  std::string install(const std::string& name) {
    const fs::path path = root_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // The first search folder does not exist, so a program is found only if the search goes on to
  // the next entry.
  DesktopSession session(std::string desktops) const {
    return {std::move(desktops), "/nonexistent:" + (root_ / "bin").string(), (root_ / "net").string()};
  }

  fs::path root_;
};

TEST_F(SettingsPane, EachDesktopOpensItsOwnPanelsWhereItHasThem) {
  const auto gnome = install("gnome-control-center");
  const auto kde = install("systemsettings");
  struct Case {
    const char* desktops;
    const char* pane;
    std::optional<Argv> argv;
  };
  // Both programs are installed here, so an empty result comes from the desktop or the pane and
  // not from a missing program. "GNOMEISH" gets nothing: sharing a prefix with a known desktop is
  // not enough.
  const Case cases[] = {
      {"GNOME", "other", Argv{gnome, "network"}},
      {"ubuntu:GNOME", "local_network", Argv{gnome, "wifi"}},
      {"GNOME-Flashback:gnome", "bluetooth", Argv{gnome, "bluetooth"}},
      {"Unity", "Firewall", Argv{gnome, "network"}},  // names are exact: this is the network
      {"GNOME", "firewall", std::nullopt},
      {"GNOME", "input", std::nullopt},
      {"KDE", "other", Argv{kde, "kcm_networkmanagement"}},
      {"KDE", "local_network", Argv{kde, "kcm_networkmanagement"}},
      {"KDE", "bluetooth", Argv{kde, "kcm_bluetooth"}},
      {"KDE", "firewall", std::nullopt},
      {"KDE", "input", std::nullopt},
      // GNOME Settings refuses to run outside GNOME; other desktops' tools are not guessed.
      {"XFCE", "bluetooth", std::nullopt},
      {"", "other", std::nullopt},
      {"GNOMEISH", "other", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktops) + " " + c.pane);
    EXPECT_EQ(settings_pane_argv(c.pane, session(c.desktops)), c.argv);
  }
}

TEST_F(SettingsPane, GnomesWifiPanelOpensOnlyWhereThereIsAWifiDevice) {
  const auto gnome = install("gnome-control-center");
  const auto kde = install("systemsettings");
  const fs::path net = root_ / "net";
  struct Case {
    const char* device;  // the one device in the folder, with what marks it
    const char* mark;
    bool wifi;
  };
  const Case cases[] = {
      {"wlp2s0", "phy80211", true},  // cfg80211 drivers
      {"wlan0", "wireless", true},   // wireless extensions only
      {"enp3s0", "device", false},
      {"lo", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // The whole folder is rebuilt for each case, otherwise a Wi-Fi device left by an earlier case
    // would decide the later ones.
    fs::remove_all(net);
    fs::create_directories(net / c.device / c.mark);
    EXPECT_EQ(has_wifi_device(net.string()), c.wifi);
    EXPECT_EQ(settings_pane_argv("local_network", session("GNOME")),
              (Argv{gnome, c.wifi ? "wifi" : "network"}));
    // KDE has one module for all networks, so its answer stays the same with or without a Wi-Fi
    // device.
    EXPECT_EQ(settings_pane_argv("local_network", session("KDE")), (Argv{kde, "kcm_networkmanagement"}));
  }
  fs::remove_all(net);
  EXPECT_FALSE(has_wifi_device(net.string()));  // no such folder: no Wi-Fi
  EXPECT_EQ(settings_pane_argv("local_network", session("Unity")), (Argv{gnome, "network"}));
}

TEST_F(SettingsPane, WithoutItsProgramNothingOpensAndTheAdviceSaysWhatToDo) {
  EXPECT_EQ(settings_pane_argv("bluetooth", session("GNOME")), std::nullopt);
  EXPECT_EQ(settings_pane_argv("bluetooth", session("KDE")), std::nullopt);
  // Plasma 5's name for it.
  const auto kde5 = install("systemsettings5");
  EXPECT_EQ(settings_pane_argv("bluetooth", session("KDE")), (Argv{kde5, "kcm_bluetooth"}));
  // The KDE program is installed by now, yet a GNOME session still gets nothing: one desktop's
  // program does not serve another.
  EXPECT_EQ(settings_pane_argv("bluetooth", session("GNOME")), std::nullopt);

  FakeProcessRunner runner([](const auto&) { return ProcessOutput{0, false, ""}; });
  EXPECT_FALSE(open_settings_pane(runner, "bluetooth", session("GNOME")));
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(open_settings_pane(runner, "bluetooth", session("KDE")));
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].argv, (Argv{kde5, "kcm_bluetooth"}));
  EXPECT_FALSE(runner.calls()[0].waited);
  // A program that cannot be started is nothing opened.
  FakeProcessRunner refusing;
  EXPECT_FALSE(open_settings_pane(refusing, "bluetooth", session("KDE")));

  // A name without its own text, such as "anything", falls back to the network advice.
  for (const auto& [pane, key] : std::vector<std::pair<std::string, std::string>>{
           {"other", "fallback.network"},
           {"anything", "fallback.network"},
           {"local_network", "fallback.local_network"},
           {"firewall", "fallback.firewall"},
           {"bluetooth", "fallback.bluetooth"},
           {"input", "fallback.input"}})
    EXPECT_EQ(settings_pane_advice_key(pane), key) << pane;
}

}  // namespace
}  // namespace ov
