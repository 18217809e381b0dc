/*
 * Checks the path from a JSON text to the string a user sees: reading a table, choosing a text by
 * language and key, and filling its placeholders. Most lookup cases run on a small hand-made set,
 * so they do not depend on the wording of the embedded tables. The last test goes through the
 * shared, embedded set instead and checks that it is really there.
 */
#include "i18n/string_table.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>

#include "i18n/languages.h"
#include "i18n/translate.h"

namespace ov::i18n {
namespace {

TEST(LanguageTable, EightRowsInOrderWithTheirOwnNames) {
  const std::array<std::pair<std::string_view, std::string_view>, 8> expected{{
      {"en", "English"},
      {"es", "Español"},
      {"pt", "Português"},
      {"tr", "Türkçe"},
      {"ru", "Русский"},
      {"ar", "العربية"},
      {"ja", "日本語"},
      {"ko", "한국어"},
  }};
  // An assertion, because the loop indexes languages() by the expected count and would read past
  // the end of a shorter list.
  ASSERT_EQ(languages().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(languages()[i].code, expected[i].first);
    EXPECT_EQ(languages()[i].native_name, expected[i].second);
  }
}

TEST(LanguageTable, SupportedIsAnExactCode) {
  for (std::string_view code : {"en", "es", "pt", "tr", "ru", "ar", "ja", "ko"}) {
    EXPECT_TRUE(is_supported_language(code)) << code;
  }
  // The check does no trimming, case folding or cutting of regions. "pt-BR" has to pass through
  // language_from_preferred, which reduces it to "pt", before it can match.
  for (std::string_view text : {"", "EN", "Ko", " ko", "ko\n", "korean", "pt-BR", "de", "system"}) {
    EXPECT_FALSE(is_supported_language(text)) << text;
  }
}

TEST(ParseStringTable, ReadsAFlatObjectOfTexts) {
  // The space inside the raw literal and the three escapes after it cover the four characters
  // allowed behind the closing brace.
  const StringTable table = parse_string_table(R"({"cancel":"Cancel","a.b":"{name} x"} )"
                                               "\t\r\n");
  EXPECT_EQ(table, (StringTable{{"cancel", "Cancel"}, {"a.b", "{name} x"}}));
}

TEST(ParseStringTable, ARepeatedKeyKeepsItsLastText) {
  EXPECT_EQ(parse_string_table(R"({"a":"x","b":"z","a":"y"})"),
            (StringTable{{"a", "y"}, {"b", "z"}}));
}

TEST(ParseStringTable, AnythingElseGivesAnEmptyTable) {
  // The inputs fail at different steps: {"a":"x" is a syntax error, [] is valid JSON but not an
  // object, and {"a":1} is a flat object that fails on the type of its value.
  for (std::string_view text : {
           "",
           "[]",
           R"("text")",
           R"({"a":"x"} x)",
           R"({"a":"x"}{})",
           R"({"a":1})",
           R"({"a":null})",
           R"({"a":{"b":"c"}})",
           R"({"a":["x"]})",
           "{\"a\":\"\xff\"}",
           R"({"a":"x")",
       }) {
    EXPECT_TRUE(parse_string_table(text).empty()) << text;
  }
}

// Each language covers a different gap: "es" has plain keys without twins, "tr" has a twin without
// its plain key, and "ja" is present but empty, unlike "ko" and "xx", which the lookup cases use
// without any entry here.
Translations lookup_fixture() {
  return {
      {"en",
       {{"plain", "Plain"},
        {"twin", "Twin"},
        {"twin.mac", "Twin Mac"},
        {"only.mac", "Only Mac"},
        {"english", "English only"},
        {"here", "Here"},
        {"here.mac", "Here Mac"},
        {"here.linux", "Here Linux"}}},
      {"es", {{"twin", "Gemelo"}, {"plain", "Llano"}, {"here", "Aquí"}}},
      {"ru",
       {{"plain", "Простой"},
        {"plain.mac", "Простой Mac"},
        {"here.mac", "Здесь Mac"},
        {"here.linux", "Здесь Linux"}}},
      {"tr", {{"here.mac", "Burada Mac"}}},
      {"ja", {}},
  };
}

TEST(LookupString, FirstOfLanguageTwinsLanguageKeyEnglishTwinsEnglishKeyTheKey) {
  const Translations t = lookup_fixture();
  struct Case {
    std::string_view lang, key, text;
  };
  // For "ja" and "only", the first round finds nothing in the empty table. The second tries
  // "only.linux" in English, misses, and stops at "only.mac", although no plain "only" exists
  // anywhere.
  for (const Case& c : {
           // A translated plain text beats the English Mac wording.
           Case{"es", "twin", "Gemelo"},
           Case{"es", "plain", "Llano"},
           // The language's own twin wins over its plain key.
           Case{"ru", "plain", "Простой Mac"},
           // Only English has it, as a twin only.
           Case{"ja", "only", "Only Mac"},
           Case{"ja", "twin", "Twin Mac"},
           Case{"es", "english", "English only"},
           Case{"en", "twin", "Twin Mac"},
           // A language without a table falls through to English.
           Case{"ko", "twin", "Twin Mac"},
           Case{"xx", "plain", "Plain"},
           // This system's twin beats the Mac's, in the language and in English...
           Case{"ru", "here", "Здесь Linux"},
           Case{"en", "here", "Here Linux"},
           Case{"ja", "here", "Here Linux"},
           // ...but a language's own text still beats an English twin.
           Case{"es", "here", "Aquí"},
           Case{"tr", "here", "Burada Mac"},
           // Nobody has it.
           Case{"es", "no.such.key", "no.such.key"},
       }) {
    EXPECT_EQ(lookup_string(t, c.lang, c.key), c.text) << c.lang << " " << c.key;
  }
}

TEST(LanguageStrings, CopyOfTheTableOrEmpty) {
  const Translations t = lookup_fixture();
  EXPECT_EQ(language_strings(t, "es").at("twin"), "Gemelo");
  EXPECT_TRUE(language_strings(t, "de").empty());
}

TEST(FillPlaceholders, FillsEveryOccurrenceInOrder) {
  const std::array<Param, 3> params{
      {{"name", "Ann"}, {"device", "this Mac"}, {"Device", "This Mac"}}};
  // Names match by exact case, so "{Device}" and "{device}" take different values. "{pc}" and "{}"
  // match no parameter and stay as they are.
  EXPECT_EQ(fill_placeholders("{Device}: {name} and {name} on {device}. {pc} {}", params),
            "This Mac: Ann and Ann on this Mac. {pc} {}");
}

// A phone's name is outside input: one that holds a placeholder must neither loop nor grow.
TEST(FillPlaceholders, AValueHoldingItsOwnPlaceholderIsInsertedOnce) {
  // The value is 12 characters long, so after the first replacement the search resumes 12
  // characters on, past both inserted copies, and next finds the second placeholder of the given
  // text.
  const std::array<Param, 1> self{{{"name", "{name}{name}"}}};
  auto done = std::async(std::launch::async,
                         [&] { return fill_placeholders("{name} connected, {name}", self); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "loops";
  EXPECT_EQ(done.get(), "{name}{name} connected, {name}{name}");
}

TEST(FillPlaceholders, LaterParametersFillEarlierValues) {
  // The order of the parameters matters: "{name}" first becomes "{device}", which the second pass
  // then fills. With the two swapped, "{device}" would remain in the result.
  const std::array<Param, 2> params{{{"name", "{device}"}, {"device", "this Mac"}}};
  EXPECT_EQ(fill_placeholders("{name} connected", params), "this Mac connected");
}

TEST(LoadTranslations, EmbeddedEnglishIsThere) {
  EXPECT_EQ(lookup_string("en", "tray.tip.connected"), "Orvanel: {name} connected");
  // The plain key is asked for, but the text is that of "device.linux", which the lookup tries
  // first.
  EXPECT_EQ(lookup_string("en", "device"), "this computer");
  // This counts languages, not readable tables: build_translations stores an entry even for a
  // table that came out empty.
  EXPECT_EQ(load_translations().size(), 8u);
}

}  // namespace
}  // namespace ov::i18n
