/*
 * Checks the entries from two sides: exact strings and a round trip through parse_exec_value for
 * the quoting, and GLib's own reader for what a session makes of the file. Tests that write files
 * do so in a temporary folder made by the fixture, away from the user's own autostart folder. The
 * paths carry spaces, quotes, dollar signs, backslashes and a byte that is not UTF-8, since these
 * are what the writer must escape or refuse. One test changes environment variables of the whole
 * process and so must not run beside another in the same process.
 */
#include "login_item/autostart_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace ov {
namespace {

TEST(ExecValue, QuotesByTheDesktopEntryRulesAndRoundTrips) {
  struct Case {
    std::string arg;
    // The value after both layers, with the escapes of the C++ literal on top. For /a"b'c the
    // double quote gains one backslash, doubled to two in the file, while the single quote only
    // causes the quoting.
    std::string written;
  };
  for (const auto& [arg, written] : std::vector<Case>{
           {"/usr/bin/orvanel", "/usr/bin/orvanel"},
           {"/opt/My Apps/orvanel", "\"/opt/My Apps/orvanel\""},
           {"/a\"b'c", "\"/a\\\\\"b'c\""},
           {"/$HOME/`x`", "\"/\\\\$HOME/\\\\`x\\\\`\""},
           {"/back\\slash", "\"/back\\\\\\\\slash\""},
           {"/100%/x", "/100%%/x"},
           {"/a b%", "\"/a b%%\""},
           {"", "\"\""},
       }) {
    SCOPED_TRACE(arg);
    auto value = exec_value({arg});
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(*value, written);
    // The second argument shows that the parser ends the first one in the right place, which
    // matters most when the first is empty.
    auto back = parse_exec_value(*value + " --hidden");
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, (std::vector<std::string>{arg, "--hidden"}));
  }
  EXPECT_FALSE(exec_value({"/a\nExec=/bin/evil"}));  // a line break would start a new key
  EXPECT_FALSE(exec_value({std::string("/a\x01")}));
  // Not UTF-8 (Latin-1 "é"): GLib could not read the line back.
  EXPECT_FALSE(exec_value({std::string("/opt/caf\xe9/orvanel")}));
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // and not a literal.
    char tmpl[] = "/tmp/ov-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(AutostartEntryTest, WritesAndRemovesTheEntry) {
  std::string exe = folder_ + "/My \"Apps\"/orvanel $1";
  // The folders config and autostart do not exist yet, so switching on also has to create them.
  AutostartEntry entry(folder_ + "/config/autostart/app.orvanel.desktop.desktop", exe);
  EXPECT_FALSE(*entry.enabled());
  ASSERT_TRUE(entry.set_enabled(true));
  EXPECT_TRUE(*entry.enabled());
  std::ifstream in(entry.path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading line break keeps the search from matching the end of "TryExec=", which comes
  // earlier in the text.
  auto exec_at = text.find("\nExec=");
  ASSERT_NE(exec_at, std::string::npos);
  // exec_at is the line break before the key: adding 6 skips it and the five characters of
  // "Exec=", and the search for the end starts one further on so as not to find the same break.
  auto line = text.substr(exec_at + 6, text.find('\n', exec_at + 1) - exec_at - 6);
  EXPECT_EQ(*parse_exec_value(line), (std::vector<std::string>{exe, "--hidden"}));
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
  // Written whole: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ + "/config/autostart"), {}), 1);

  ASSERT_TRUE(entry.set_enabled(false));
  EXPECT_FALSE(*entry.enabled());
  EXPECT_TRUE(entry.set_enabled(false));  // already gone
}

// GLib, which starts the entries of a session, finds the program through TryExec and passes
// over the entry once it is gone, whatever the path holds.
TEST_F(AutostartEntryTest, ALoginSkipsTheEntryOnceItsProgramIsGone) {
  // The two spaces in the last name would show a reader that merges them. The entry's path is the
  // same in each round, so the later rounds also replace an existing entry.
  for (const std::string folder : {"/plain", "/My \"Apps\" $1", "/back\\slash  two"}) {
    SCOPED_TRACE(folder);
    const std::string exe = folder_ + folder + "/orvanel";
    std::filesystem::create_directories(folder_ + folder);
    std::ofstream(exe) << "#!/bin/sh\n";
    // TryExec must name an executable file; without this permission GLib would pass over the entry
    // from the start.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    AutostartEntry entry(folder_ + "/autostart/app.orvanel.desktop.desktop", exe,
                         EntryLabels{"app.orvanel.desktop", "Use your phone as a keyboard", {{"es", "Usa tu teléfono"}}});
    ASSERT_TRUE(entry.set_enabled(true));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.path().c_str());
    ASSERT_NE(info, nullptr);
    // GLib undoes the string escape here, so the result is compared with the raw path.
    gchar* try_exec = g_desktop_app_info_get_string(info, "TryExec");
    EXPECT_STREQ(try_exec, exe.c_str());
    g_free(try_exec);
    // The session's list of start-up programs shows its icon and what it is.
    gchar* icon = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
    EXPECT_STREQ(icon, "app.orvanel.desktop");
    g_free(icon);
    gchar* spanish = g_desktop_app_info_get_locale_string(info, "Comment");
    gchar* english = g_desktop_app_info_get_string(info, "Comment");
    EXPECT_STREQ(english, "Use your phone as a keyboard");
    // Which text comes back depends on the locale the test runs in, so only its presence is
    // checked.
    EXPECT_NE(spanish, nullptr);
    g_free(spanish);
    g_free(english);
    g_object_unref(info);

    std::filesystem::remove(exe);
    // The entry file is still there unchanged; only the program it names has been removed.
    EXPECT_EQ(g_desktop_app_info_new_from_filename(entry.path().c_str()), nullptr);
  }
}

TEST(StringValue, EscapesBackslashesAndALeadingSpaceAndRefusesControls) {
  // Quotes and '%' stay as they are: a string value has only the escape layer, and a space inside
  // it needs none.
  EXPECT_EQ(*string_value("/a b\\c%\"d"), "/a b\\\\c%\"d");
  EXPECT_EQ(*string_value(" lead"), "\\slead");
  EXPECT_FALSE(string_value("/a\nTryExec=/bin/true"));
  EXPECT_FALSE(string_value("/caf\xe9"));
}

// A program in a folder whose name is not UTF-8 cannot start at login: switching it on is
// refused and writes nothing, and an entry an older build wrote raw does not count as on.
TEST_F(AutostartEntryTest, AProgramPathThatIsNotUtf8IsRefusedAndDoesNotCountAsOn) {
  // In UTF-8 the byte 0xe9 opens a three-byte character, and the '/' after it cannot continue one.
  const std::string exe = folder_ + "/caf\xe9/orvanel";
  AutostartEntry entry(folder_ + "/config/autostart/app.orvanel.desktop.desktop", exe);
  EXPECT_FALSE(entry.set_enabled(true));
  EXPECT_FALSE(std::filesystem::exists(entry.path()));
  EXPECT_FALSE(entry.enabled().value());

  std::filesystem::create_directories(folder_ + "/config/autostart");
  // Written directly because set_enabled refuses such a path and could not produce this file.
  std::ofstream(entry.path()) << "[Desktop Entry]\nType=Application\nName=Orvanel\nExec=" << exe
                              << " --hidden\n";
  ASSERT_TRUE(std::filesystem::exists(entry.path()));
  EXPECT_FALSE(entry.enabled().value());
}

TEST_F(AutostartEntryTest, PathFollowsTheEnvironment) {
  // The values are copied since setenv may invalidate the pointers that getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved_xdg = xdg ? xdg : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(*AutostartEntry::default_path(), "/cfg/autostart/app.orvanel.desktop.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(*AutostartEntry::default_path(), "/home/u/.config/autostart/app.orvanel.desktop.desktop");
  ::setenv("HOME", saved_home.c_str(), 1);
  // Only whether xdg was null counts here: a variable that was not set is removed again, not left
  // behind as an empty string.
  if (xdg) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace ov
