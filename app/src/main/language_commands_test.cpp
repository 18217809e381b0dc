// The page commands of the UI languages as the program serves them: the tables for the pages
// and the choice, which also rebuilds the tray in the new language.
#include <fstream>

#include <gtest/gtest.h>

#include "i18n/language_settings.h"
#include "main/behaviour_fixture.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class LanguageCommandsTest : public BehaviourFixture {
 protected:
  // The choice is the process's: every test leaves it at "system".
  ~LanguageCommandsTest() override {
    (void)i18n::set_language("system", i18n::LanguageChangeHooks{[] {}, [] {}});
  }
};

TEST_F(LanguageCommandsTest, JapaneseIsStoredTheTrayFollowsAndThePagesGetBothTables) {
  start_behaviours();
  EXPECT_EQ(call("set_language", R"({"choice":"ja"})"), "null");
  std::ifstream file(data_ / "language");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "ja");
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});  // the tray refreshed too
  EXPECT_EQ(shell_.tray_menu()->at(0).label, "保存済みのWi-Fiスマートフォンはありません");

  auto strings = Json::parse(call("get_strings"));
  EXPECT_EQ(strings["lang"], "ja");
  EXPECT_EQ(strings["strings"]["tray.add"], "スマートフォンを追加…");
  EXPECT_EQ(strings["en"]["tray.add"], "Add phone…");
  EXPECT_EQ(Json::parse(call("get_view"))["lang"], "ja");

  EXPECT_EQ(shell_.right_to_left(), false);

  // Arabic reads right to left: the window's own buttons are mirrored with the page.
  EXPECT_EQ(call("set_language", R"({"choice":"ar"})"), "null");
  EXPECT_EQ(shell_.right_to_left(), true);
  EXPECT_EQ(call("set_language", R"({"choice":"ja"})"), "null");
  EXPECT_EQ(shell_.right_to_left(), false);

  // "system" removes the file; with no file it is no error either.
  EXPECT_EQ(call("set_language", R"({"choice":"system"})"), "null");
  EXPECT_FALSE(fs::exists(data_ / "language"));
  EXPECT_EQ(call("set_language", R"({"choice":"system"})"), "null");
}

TEST_F(LanguageCommandsTest, AnUnknownLanguageChangesNothing) {
  start_behaviours();
  ASSERT_EQ(call("set_language", R"({"choice":"ko"})"), "null");
  shell_.run_posted();
  shell_.clear_emitted();
  for (const char* choice : {"de", "KO", ""})
    EXPECT_EQ(call("set_language", Json{{"choice", choice}}.dump()), std::string("Unknown language ") + choice);
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(shell_.posted_count(), 0u);
  EXPECT_EQ(Json::parse(call("get_strings"))["lang"], "ko");
  std::ifstream file(data_ / "language");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "ko");
}

}  // namespace
}  // namespace ov::app
