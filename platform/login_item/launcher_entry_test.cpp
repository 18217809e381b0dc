#include "login_item/launcher_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ov {
namespace {

namespace fs = std::filesystem;

const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};

class LauncherEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-launcher-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    data_ = folder_ + "/data";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string program(const std::string& where) {
    const std::string exe = folder_ + where + "/orvanel";
    fs::create_directories(folder_ + where);
    std::ofstream(exe) << "#!/bin/sh\n";
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }

  Launcher launcher(const std::string& exe) {
    return Launcher{exe, "orvanel",
                    EntryLabels{"app.orvanel.desktop", "Use your phone as keyboard and mouse",
                                {{"es", "Usa tu teléfono"}, {"ar", "استخدم هاتفك"}}}};
  }

  std::string entry_path() const { return data_ + "/applications/app.orvanel.desktop.desktop"; }

  // The command line GLib starts the entry with: its Exec split as GLib splits it.
  static std::vector<std::string> command_line(GDesktopAppInfo* info) {
    std::vector<std::string> out;
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** arg = argv; *arg; ++arg) out.emplace_back(*arg);
      g_strfreev(argv);
    }
    g_free(exec);
    return out;
  }

  std::string folder_;
  std::string data_;
};

// The applications menu finds the launcher the way GLib's menus do: by its id among the
// user's applications, with its name, description in the person's language, icon, category
// and window class, and a command line that starts the program wherever it is.
TEST_F(LauncherEntryTest, TheMenuFindsTheProgramWithItsIconDescriptionAndWindowClass) {
  // Before GLib first reads these (each test runs in a process of its own).
  ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  ::setenv("LANGUAGE", "es", 1);
  const std::string exe = program("/My \"Apps\" $1");
  const LauncherIcon icons[] = {{32, kPng}, {128, kPng}};
  ASSERT_TRUE(install_launcher(data_, launcher(exe), icons));

  GDesktopAppInfo* info = g_desktop_app_info_new("app.orvanel.desktop.desktop");
  ASSERT_NE(info, nullptr);
  GAppInfo* app = G_APP_INFO(info);
  EXPECT_STREQ(g_app_info_get_name(app), "Orvanel");
  EXPECT_STREQ(g_app_info_get_description(app), "Usa tu teléfono");
  EXPECT_EQ(command_line(info), std::vector<std::string>{exe});
  EXPECT_TRUE(g_app_info_should_show(app));
  EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), "orvanel");
  EXPECT_STREQ(g_desktop_app_info_get_categories(info), "Utility;");
  gchar* icon = g_icon_to_string(g_app_info_get_icon(app));
  EXPECT_STREQ(icon, "app.orvanel.desktop");
  g_free(icon);
  g_object_unref(info);

  for (int size : {32, 128}) {
    const auto path = launcher_icon_path(data_, size);
    EXPECT_EQ(path, data_ + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/app.orvanel.desktop.png");
    EXPECT_EQ(fs::file_size(path), sizeof kPng);
  }

  // Gone with its program: TryExec names it.
  fs::remove(exe);
  EXPECT_EQ(g_desktop_app_info_new_from_filename(entry_path().c_str()), nullptr);
}

// Written again at each start, the entry follows the program to where it is now, and a start
// that changes nothing leaves the files as they are.
TEST_F(LauncherEntryTest, FollowsTheProgramWhenItMovesAndRewritesNothingUnchanged) {
  const LauncherIcon icons[] = {{64, kPng}};
  const std::string first = program("/first");
  ASSERT_TRUE(install_launcher(data_, launcher(first), icons));
  struct stat before {};
  ASSERT_EQ(::stat(entry_path().c_str(), &before), 0);
  struct stat icon_before {};
  ASSERT_EQ(::stat(launcher_icon_path(data_, 64).c_str(), &icon_before), 0);
  ASSERT_TRUE(install_launcher(data_, launcher(first), icons));
  struct stat again {};
  ASSERT_EQ(::stat(entry_path().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, before.st_ino);

  const std::string moved = program("/moved here");
  ASSERT_TRUE(install_launcher(data_, launcher(moved), icons));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_path().c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(command_line(info), std::vector<std::string>{moved});
  g_object_unref(info);
  struct stat icon_after {};
  ASSERT_EQ(::stat(launcher_icon_path(data_, 64).c_str(), &icon_after), 0);
  EXPECT_EQ(icon_after.st_ino, icon_before.st_ino);
  // Written whole: nothing else beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ + "/applications"), {}), 1);
}

TEST_F(LauncherEntryTest, APathOrTextThatCannotBeWrittenWritesNothing) {
  EXPECT_FALSE(install_launcher(data_, launcher(folder_ + "/caf\xe9/orvanel"), {}));
  auto bad = launcher(program("/ok"));
  bad.window_class = "a\nExec=/bin/evil";
  EXPECT_FALSE(install_launcher(data_, bad, {}));
  bad = launcher(program("/ok"));
  bad.labels.comments.push_back({"tr", "line\nExec=/bin/evil"});
  EXPECT_FALSE(install_launcher(data_, bad, {}));
  EXPECT_FALSE(fs::exists(data_));
}

TEST(UserDataFolder, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;  // empty: unknown
  };
  for (const auto& [env, folder] : std::vector<Case>{
           {{{"HOME", "/home/u"}}, "/home/u/.local/share"},
           {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data"},
           {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share"},
           {{{"HOME", "relative"}}, ""},
           {{}, ""},
       }) {
    auto found = user_data_folder([&env](const char* name) -> std::optional<std::string> {
      if (auto it = env.find(name); it != env.end()) return it->second;
      return std::nullopt;
    });
    EXPECT_EQ(found ? *found : "", folder);
  }
}

}  // namespace
}  // namespace ov
