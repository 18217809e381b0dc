/*
 * Tests the two steps separately and then chained: the choice of a code from a list, the list that
 * the locale variables give, and the code that a LANG value ends up as. The variables come from
 * maps and lambdas, so the results do not depend on the environment the tests run in.
 */
#include "i18n/system_language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ov::i18n {
namespace {

TEST(LanguageFromPreferred, OnlyTheFirstEntryCounts) {
  struct Case {
    std::vector<std::string> preferred;
    std::string expected;
  };
  // "de-DE" followed by "ja" gives "en", because a supported second entry does not rescue an
  // unsupported first one. "-ja" is cut at its leading hyphen to an empty string, and "jap" shows
  // that a prefix match is not enough.
  for (const Case& c : std::vector<Case>{
           {{"pt-BR", "en"}, "pt"},
           {{"de-DE", "ja"}, "en"},
           {{"zh_Hant", "ko"}, "en"},
           {{"ja"}, "ja"},
           {{"KO-kr"}, "ko"},
           {{"Ru_RU"}, "ru"},
           {{"ar-EG-u-nu-latn"}, "ar"},
           {{"tr"}, "tr"},
           {{"es-419"}, "es"},
           {{}, "en"},
           {{""}, "en"},
           {{"-ja"}, "en"},
           {{"jap"}, "en"},
           {{"\xff"
             "ja"},
            "en"},
           {{"j\xc3"}, "en"},
       }) {
    EXPECT_EQ(language_from_preferred(c.preferred), c.expected)
        << (c.preferred.empty() ? "(none)" : c.preferred.front());
  }
}

TEST(PreferredLanguagesFromLocale, LanguageListThenLcAllLcMessagesLang) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> expected;
  };
  // The cases with an empty LANGUAGE and with ":" reach the later variables by different ways: the
  // first is skipped at once, the second is split and leaves no entries.
  for (const Case& c : std::vector<Case>{
           {{{"LANGUAGE", "pt_BR:en_US:en"}, {"LANG", "ja_JP.UTF-8"}}, {"pt_BR", "en_US", "en"}},
           {{{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {"de_DE"}},
           {{{"LANGUAGE", ":"}, {"LC_MESSAGES", "ko_KR.UTF-8"}}, {"ko_KR"}},
           {{{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.UTF-8@latin"}, {"LANG", "en"}}, {"ru_RU"}},
           {{{"LANG", "tr_TR.UTF-8"}}, {"tr_TR"}},
           {{{"LANG", "C.UTF-8"}}, {"C"}},
           {{}, {}},
       }) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end())
        return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(preferred_languages_from_locale(env), c.expected);
  }
}

TEST(PreferredLanguagesFromLocale, LocaleNamesMapToCodes) {
  auto lang_of = [](std::string value) {
    return language_from_preferred(
        preferred_languages_from_locale([&](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "LANG")
            return value;
          return std::nullopt;
        }));
  };
  EXPECT_EQ(lang_of("pt_BR.UTF-8"), "pt");
  EXPECT_EQ(lang_of("ja.UTF-8"), "ja");
  // "C" is lower-cased to "c", which is no supported code. The C and POSIX locales need no special
  // case for this reason.
  EXPECT_EQ(lang_of("C"), "en");
  EXPECT_EQ(lang_of("POSIX"), "en");
  EXPECT_EQ(lang_of("de_AT@euro"), "en");
}

}  // namespace
}  // namespace ov::i18n
