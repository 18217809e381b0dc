/*
 * Exercises the settings against small hand-made tables, a system language that each test can
 * change, and a temporary data folder of its own. The fixture's `settings_` starts without a file
 * path, so tests about the file call `load_choice` first, and the others change the choice in
 * memory only. The hooks merely count their calls, which shows whether a change was announced. One
 * test outside the fixture runs over the program's own tables instead.
 */
#include "i18n/language_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/read_only_folder.h"

namespace ov::i18n {
namespace {

namespace fs = std::filesystem;

// The gaps matter: "es" lacks the advice text, "ja" has no device words and "ko" is empty, so
// lookups there must fall back to English. The other supported codes have no table at all.
Translations fixture_tables() {
  return {
      {"en",
       {{"device.linux", "this computer"},
        {"device.title.linux", "This Computer"},
        {"tray.tip.connected", "Orvanel: {name} connected"},
        {"notify.connected.body", "It types on {device} now."},
        {"advice.lost.body", "{Device} forgot {name}."}}},
      {"es",
       {{"device.linux", "este ordenador"},
        {"device.title.linux", "Este ordenador"},
        {"notify.connected.body", "Ya escribe en {device}."}}},
      {"ja", {{"tray.tip.connected", "Orvanel: {name} が接続"}}},
      {"ko", {}},
  };
}

class LanguageSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test runs in parallel from sharing a folder.
    dir_ = fs::temp_directory_path() / ("ov-i18n-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have left the folder read-only, which would stop its entries from being removed.
    // Errors go to `ec`, so cleaning up does not throw.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  void write_choice_file(std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // test goes on.
    std::ofstream(dir_ / "language", std::ios::binary) << text;
  }
  std::optional<std::string> choice_file() const {
    std::ifstream in(dir_ / "language", std::ios::binary);
    if (!in)
      return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  LanguageChangeHooks counting_hooks() {
    return {.refresh_tray = [this] { ++tray_refreshes_; },
            .emit_changed = [this] { ++changed_events_; }};
  }

  fs::path dir_;
  Translations tables_ = fixture_tables();
  std::vector<std::string> preferred_{"en-US"};
  // `tables_` must be declared before this member, which keeps a reference to it. The lambda reads
  // `preferred_` at each call, so assigning to it changes the system language of the existing
  // settings.
  LanguageSettings settings_{[this] { return preferred_; }, tables_};
  int tray_refreshes_ = 0;
  int changed_events_ = 0;
};

// The system language is changed after the settings were built, and the next lookup must already
// see "ko".
TEST_F(LanguageSettingsTest, ChoiceIsSystemUntilSetupReadsTheFile) {
  EXPECT_EQ(settings_.choice(), "system");
  preferred_ = {"ko-KR"};
  EXPECT_EQ(settings_.current_language(), "ko");
}

TEST_F(LanguageSettingsTest, LoadChoiceKeepsOnlyASupportedCodeAfterTrimming) {
  struct Case {
    std::optional<std::string_view> file;
    std::string_view choice;
  };
  // Blanks are trimmed only at the ends, so "k o" fails, and the comparison respects case, so "KO"
  // fails too.
  for (const Case& c : {
           Case{" ko\n", "ko"},
           Case{"ja", "ja"},
           Case{"\t ar \r\n", "ar"},
           Case{"KO", "system"},
           Case{"korean", "system"},
           Case{"system", "system"},
           Case{"", "system"},
           Case{"k o", "system"},
           Case{std::nullopt, "system"},
       }) {
    // Removes the previous case's file, so that the nullopt case really finds none; a missing file
    // is no error here.
    fs::remove(dir_ / "language");
    if (c.file)
      write_choice_file(*c.file);
    // New settings for each case, so a code accepted earlier can't show through as the result of a
    // later one.
    LanguageSettings settings([] { return std::vector<std::string>{}; }, tables_);
    settings.load_choice(dir_);
    EXPECT_EQ(settings.choice(), c.choice) << (c.file ? *c.file : "(no file)");
  }
}

TEST_F(LanguageSettingsTest, UnreadableFileMeansSystem) {
  // Whether opening or reading the folder fails, or it just gives no text, the outcome has to be
  // "system".
  fs::create_directory(dir_ / "language");  // a folder where the file should be
  settings_.load_choice(dir_);
  EXPECT_EQ(settings_.choice(), "system");
}

TEST_F(LanguageSettingsTest, CurrentLanguageFollowsChoiceThenSystem) {
  preferred_ = {"pt-BR", "en"};
  EXPECT_EQ(settings_.current_language(), "pt");
  // Only the first preference counts: "de" is unsupported, so the result is "en" although "ja"
  // comes second.
  preferred_ = {"de-DE", "ja"};
  EXPECT_EQ(settings_.current_language(), "en");
  preferred_ = {};
  EXPECT_EQ(settings_.system_language(), "en");
  ASSERT_TRUE(settings_.set_language("ja", {}));
  // With "ja" chosen, the system language no longer plays a part.
  preferred_ = {"pt-BR"};
  EXPECT_EQ(settings_.current_language(), "ja");
}

TEST_F(LanguageSettingsTest, TranslateFillsParametersThenTheDeviceWords) {
  EXPECT_EQ(settings_.translate("tray.tip.connected", {{"name", "Ann"}}), "Orvanel: Ann connected");
  EXPECT_EQ(settings_.translate("advice.lost.body", {{"name", "Ann"}}), "This Computer forgot Ann.");
  EXPECT_EQ(settings_.translate("notify.connected.body"), "It types on this computer now.");
  // Without its parameter a placeholder stays; an unknown key is its own text.
  EXPECT_EQ(settings_.translate("tray.tip.connected"), "Orvanel: {name} connected");
  EXPECT_EQ(settings_.translate("no.such.key"), "no.such.key");

  ASSERT_TRUE(settings_.set_language("es", {}));
  EXPECT_EQ(settings_.translate("notify.connected.body"), "Ya escribe en este ordenador.");
  // English text, Spanish device words.
  EXPECT_EQ(settings_.translate("advice.lost.body", {{"name", "Ann"}}), "Este ordenador forgot Ann.");
  // The Korean table is empty, so both the text and the device words come from English.
  ASSERT_TRUE(settings_.set_language("ko", {}));
  EXPECT_EQ(settings_.translate("advice.lost.body", {{"name", "Ann"}}), "This Computer forgot Ann.");
}

// The native texts with the program's own tables: the tray, the notifications and the errors a
// page shows read as this system's, in every language.
TEST(NativeTexts, NameNeitherTheMacNorItsPlacesInAnyLanguage) {
  // The word boundaries keep "Mac" from matching inside a longer word such as "Machine".
  static const std::regex mac_names(
      "\\bMac\\b|macOS|System Settings|Privacy & Security|\\bDock\\b|\u2318|Finder|Spotlight|"
      "Ajustes del Sistema|Ajustes do Sistema|Sistem Ayarlar|Системные настройки|إعدادات النظام|"
      "システム設定|시스템 설정");
  const Translations& tables = load_translations();
  for (const auto& [code, table] : tables) {
    // Each language is put in effect as the system's preference, so no choice is set and no file
    // is touched.
    LanguageSettings settings([code] { return std::vector<std::string>{code}; }, tables);
    ASSERT_EQ(settings.current_language(), code);
    // Goes through the English keys, so a text that a language lacks is checked as the fallback
    // the user would see.
    for (const auto& [key, text] : tables.at("en")) {
      if (!(key.starts_with("tray.") || key.starts_with("notify.") || key.starts_with("error.")) ||
          key.ends_with(kMacTwin) || key.ends_with(kLinuxTwin) || key == "notify.blocked.body")
        continue;  // no app blocks the phone's input here
      const std::string shown = settings.translate(key, {});
      EXPECT_FALSE(std::regex_search(shown, mac_names)) << code << " " << key << ": " << shown;
    }
    // No parameters are passed: `translate` has to supply {device} itself.
    EXPECT_EQ(settings.translate("notify.phone_newer.title", {}).find("{device}"), std::string::npos);
  }
}

// A value that contains its own placeholder must not be filled again, or filling would never end.
// In the second case {Device} is filled because the device words come after the caller's
// parameters, while {pc} has no parameter and stays.
TEST_F(LanguageSettingsTest, TranslateOfANameHoldingPlaceholdersEnds) {
  EXPECT_EQ(settings_.translate("tray.tip.connected", {{"name", "{name}"}}),
            "Orvanel: {name} connected");
  EXPECT_EQ(settings_.translate("tray.tip.connected", {{"name", "{Device} {pc}"}}),
            "Orvanel: This Computer {pc} connected");
}

TEST_F(LanguageSettingsTest, SetLanguageWritesTheCodeAndTellsTrayAndPages) {
  // Gives the settings their path; without it the change would succeed but write no file.
  settings_.load_choice(dir_);
  auto r = settings_.set_language("ja", counting_hooks());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(choice_file(), "ja");
  EXPECT_EQ(settings_.choice(), "ja");
  EXPECT_EQ(tray_refreshes_, 1);
  EXPECT_EQ(changed_events_, 1);

  // A later process reads the same choice.
  LanguageSettings next([] { return std::vector<std::string>{}; }, tables_);
  next.load_choice(dir_);
  EXPECT_EQ(next.choice(), "ja");
}

TEST_F(LanguageSettingsTest, SetLanguageSystemRemovesTheFile) {
  write_choice_file("ko");
  settings_.load_choice(dir_);
  ASSERT_TRUE(settings_.set_language("system", counting_hooks()));
  EXPECT_EQ(choice_file(), std::nullopt);
  EXPECT_EQ(settings_.choice(), "system");
  // No file is no error.
  auto again = settings_.set_language("system", counting_hooks());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_null());
  // The second call changed nothing, yet the hooks ran again: they follow each successful call,
  // not each difference.
  EXPECT_EQ(changed_events_, 2);
}

TEST_F(LanguageSettingsTest, SetLanguageRefusesAnUnknownChoiceAndChangesNothing) {
  write_choice_file("ko");
  settings_.load_choice(dir_);
  // Near misses are included: " ja" and "KO" would need trimming or case folding, and "System"
  // differs from "system" only in case.
  for (std::string_view choice : {"de", "", "KO", " ja", "System"}) {
    auto r = settings_.set_language(choice, counting_hooks());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Unknown language " + std::string(choice));
  }
  EXPECT_EQ(settings_.choice(), "ko");
  EXPECT_EQ(choice_file(), "ko");
  // The sum is zero only if neither hook ran, as the counts never go down.
  EXPECT_EQ(tray_refreshes_ + changed_events_, 0);
}

TEST_F(LanguageSettingsTest, AFileThatCannotBeWrittenKeepsTheChoice) {
  settings_.load_choice(dir_);
  // Creates the file while the folder is still writable, so that there is something to remove
  // later.
  ASSERT_TRUE(settings_.set_language("ru", {}));
  if (ov::testing::make_read_only(dir_).empty())
    GTEST_SKIP() << "this file system cannot make the folder read-only";
  // "system" is chosen because removing a file needs write permission on its folder, whereas
  // overwriting an existing file would still succeed.
  auto r = settings_.set_language("system", counting_hooks());
  // Restored before the assertions, since a failed ASSERT leaves the test at once.
  ov::testing::make_writable(dir_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_EQ(settings_.choice(), "ru");
  EXPECT_EQ(tray_refreshes_ + changed_events_, 0);
}

TEST_F(LanguageSettingsTest, AFolderInPlaceOfTheFileKeepsTheChoice) {
  settings_.load_choice(dir_);  // no file: choice "system"
  // The inner folder matters: `remove` would delete an empty "language" folder and succeed.
  fs::create_directories(dir_ / "language" / "inside");
  auto write = settings_.set_language("ar", counting_hooks());
  ASSERT_FALSE(write);
  // Opening a folder for writing fails with EISDIR, and that system text must reach the caller
  // unchanged.
  EXPECT_EQ(write.error().text, std::system_category().message(EISDIR));
  auto remove = settings_.set_language("system", counting_hooks());
  ASSERT_FALSE(remove);
  EXPECT_FALSE(remove.error().text.empty());
  EXPECT_EQ(settings_.choice(), "system");
  EXPECT_EQ(tray_refreshes_ + changed_events_, 0);
}

// `load_choice` is never called here, so the settings have no path to write to.
TEST_F(LanguageSettingsTest, BeforeSetupAChoiceChangesWithoutAFile) {
  ASSERT_TRUE(settings_.set_language("tr", counting_hooks()));
  EXPECT_EQ(settings_.current_language(), "tr");
  EXPECT_FALSE(fs::exists(dir_ / "language"));
}

TEST_F(LanguageSettingsTest, GetStringsHandsTheCurrentAndEnglishTables) {
  ASSERT_TRUE(settings_.set_language("ja", {}));
  const nlohmann::json strings = settings_.get_strings();
  EXPECT_EQ(strings["lang"], "ja");
  // "strings" holds just what the Japanese table has; missing keys are not filled in from English,
  // which travels separately under "en".
  EXPECT_EQ(strings["strings"], nlohmann::json({{"tray.tip.connected", "Orvanel: {name} が接続"}}));
  EXPECT_EQ(strings["en"].size(), tables_.at("en").size());
  EXPECT_EQ(strings["en"]["device.linux"], "this computer");

  const std::string text = strings.dump();
  // Compares positions in the serialised text, because the order of members is what the pages
  // receive.
  EXPECT_LT(text.find("\"en\""), text.find("\"lang\""));
  EXPECT_LT(text.find("\"lang\""), text.find("\"strings\""));
  EXPECT_LT(text.find("\"advice.lost.body\""), text.find("\"device.mac\""));
}

// "ar" is a supported code without a table in the fixture. The pages must still get an object, not
// null.
TEST_F(LanguageSettingsTest, GetStringsOfALanguageWithoutATableIsEmpty) {
  preferred_ = {"ar"};
  const nlohmann::json strings = settings_.get_strings();
  EXPECT_EQ(strings["lang"], "ar");
  EXPECT_TRUE(strings["strings"].is_object());
  EXPECT_TRUE(strings["strings"].empty());
}

// Lookups from other threads while the choice changes see either language, never a torn one.
TEST_F(LanguageSettingsTest, TranslateDuringChangesSeesOneLanguage) {
  // With a path set, each of the 200 changes below also writes the file while holding the lock,
  // which makes the readers wait more often.
  settings_.load_choice(dir_);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string text = settings_.translate("notify.connected.body");
        // These are the only two whole results. English text with Spanish device words, or the
        // reverse, would count as odd.
        if (text != "It types on this computer now." && text != "Ya escribe en este ordenador.")
          ++odd;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Even rounds choose "en" and odd ones "es", so every round is a real switch after the first.
    ASSERT_TRUE(settings_.set_language(i % 2 ? "es" : "en", {}));
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers)
    t.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace ov::i18n
