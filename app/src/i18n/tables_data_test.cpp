// Checks of the string tables themselves (ui/i18n/<code>.json, the files the program embeds):
// shape, key sets, placeholders and plural forms of every language.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/languages.h"
#include "i18n/string_table.h"
#include "json/strict_json.h"

#ifndef ORVANEL_TABLE_DIR
#error "ORVANEL_TABLE_DIR names the folder of the string tables"
#endif

namespace ov::i18n {
namespace {

using KeySet = std::set<std::string>;

// The per-language tests run once for each of these codes, and differences() needs a row for each,
// since its at() throws for a code it does not hold.
const std::vector<std::string> k_codes{"en", "es", "pt", "tr", "ru", "ar", "ja", "ko"};

// How many keys of each first path segment English holds ("" = keys without a dot).
const std::map<std::string, std::size_t> k_english_groups{
    {"device", 4},    {"sidebar", 8},  {"nav", 10},     {"presets", 135}, {"phones", 36},
    {"way", 15},      {"advice", 9},   {"bt", 1},       {"details", 16},  {"addbt", 7},
    {"btdetails", 9}, {"ago", 8},      {"remove", 9},   {"add", 14},      {"check", 38},
    {"sas", 4},       {"public", 4},   {"general", 23}, {"network", 12},  {"permissions", 23},
    {"notice", 17},   {"airdrop", 2},  {"report", 22},  {"help", 11},     {"about", 32},
    {"flyout", 6},    {"gamepad", 25}, {"input", 12},   {"error", 23},    {"tray", 13},
    {"notify", 17},   {"fallback", 7}, {"launcher", 1}, {"", 4},
};

// Builds the keys of the given plural forms for the three counted texts: counted({"many"}) gives
// "ago.minutes.many", "ago.hours.many" and "ago.days.many".
KeySet counted(std::initializer_list<std::string_view> forms) {
  KeySet out;
  for (std::string_view base : {"ago.minutes", "ago.hours", "ago.days"}) {
    for (std::string_view form : forms)
      out.insert(std::string(base) + "." + std::string(form));
  }
  return out;
}

// How one language departs from English. The plural forms are described twice, as keys in `lacks`
// or `adds` and as bare names in `plural_forms`, and separate tests check the two, so a change to
// a language's forms has to touch both.
struct Difference {
  KeySet lacks;
  KeySet adds;
  std::set<std::string> plural_forms;
};

// The rows of all languages but English list these two keys as lacking.
const KeySet k_airdrop{"airdrop.title", "airdrop.body"};

// `a` is taken by value, so the union is built in a copy and a shared set such as k_airdrop stays
// unchanged.
KeySet with(KeySet a, const KeySet& b) {
  a.insert(b.begin(), b.end());
  return a;
}

const std::map<std::string, Difference>& differences() {
  // The sets are relative to the 577 English keys that are not ".linux" twins. Spanish lacks 2 and
  // adds 3, so 578 are expected. Japanese lacks the 2 airdrop keys and the 3 "one" forms and adds
  // none, which leaves 572.
  static const std::map<std::string, Difference> table{
      {"en", {{}, {}, {"one", "other"}}},
      {"es", {k_airdrop, counted({"many"}), {"one", "many", "other"}}},
      {"pt",
       {k_airdrop,
        with(counted({"many"}),
             {"check.firewall.button.mac", "notice.version_phone_newer.title.mac",
              "notify.phone_newer.title.mac", "general.subtitle.mac"}),
        {"one", "many", "other"}}},
      {"tr",
       {k_airdrop,
        {"presets.connect.mac", "phones.subtitle.mac", "advice.lost.body.mac",
         "details.bt.lost.mac", "details.bt.lost.body.mac", "details.bt.stale.body.mac",
         "remove.bt.only.body.mac", "remove.bt.body.mac", "sas.title.mac", "check.access.mac",
         "check.access.off.mac", "check.localnet.off.mac", "flyout.access.mac"},
        {"one", "other"}}},
      {"ru",
       {k_airdrop,
        with(counted({"many", "few"}), {"notice.version_phone_newer.title.mac",
                                        "notify.phone_newer.title.mac",
                                        "presets.connect.mac",
                                        "phones.subtitle.mac",
                                        "details.bt.lost.mac",
                                        "sas.title.mac",
                                        "check.access.mac",
                                        "check.access.off.mac",
                                        "flyout.access.mac",
                                        "way.bt.on.mac",
                                        "advice.update.body.mac",
                                        "addbt.body.mac",
                                        "addbt.step1.mac",
                                        "remove.body.mac",
                                        "public.title.mac",
                                        "general.subtitle.mac",
                                        "network.safe.mac",
                                        "notice.pairing_closed.title.mac",
                                        "notice.input_blocked.body.mac",
                                        "check.last.mac",
                                        "gamepad.subtitle.mac",
                                        "input.note.mac",
                                        "notify.connected.body.mac",
                                        "notify.blocked.body.mac",
                                        "notify.public.title.mac",
                                        "error.bt.open_phone.mac"}),
        {"one", "few", "many", "other"}}},
      {"ar",
       {k_airdrop,
        with(counted({"many", "few", "zero", "two"}),
             {"presets.connect.mac", "error.bt.open_phone.mac"}),
        {"zero", "one", "two", "few", "many", "other"}}},
      {"ja", {with(k_airdrop, counted({"one"})), {}, {"other"}}},
      {"ko",
       {with(k_airdrop, counted({"one"})),
        {"advice.lost.body.mac", "check.localnet.off.mac"},
        {"other"}}},
  };
  return table;
}

std::optional<std::string> read_table_file(const std::string& code) {
  // Binary mode keeps line ends untouched on any platform, which matters because the content is
  // compared byte for byte with the embedded table.
  std::ifstream in(std::string(ORVANEL_TABLE_DIR) + "/" + code + ".json", std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names keep their braces, and the set drops order and repetition: "{name} and {name}" gives
// just "{name}". A translation may therefore reorder or repeat placeholders freely.
std::set<std::string> placeholders(const std::string& text) {
  // At least one letter, digit or underscore is required, so "{}" is ordinary text here.
  static const std::regex brace(R"(\{[A-Za-z0-9_]+\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), brace);
       it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

class TableData : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs before every test of the fixture, so the English table is also loaded when the language
  // under test is English and is then compared with itself.
  void SetUp() override { english_ = read_flat(read_table_file("en"), "en"); }

  // The table as a strict, flat object of strings; fails the test otherwise.
  StringTable read_flat(const std::optional<std::string>& text, const std::string& code) {
    if (!text)
      return {};  // reported once, by the shape check
    // Stricter than the program's own reader: {"a":"x","a":"y"} fails here, while
    // parse_string_table accepts it.
    auto parsed = json::read_strict(*text, {.max_depth = 1, .refuse_duplicate_keys = true});
    if (!parsed) {
      // ADD_FAILURE records the problem and goes on, where the ASSERT macros would not compile in
      // a function that returns a value. The empty table returned next makes the other tests skip
      // this language.
      ADD_FAILURE() << code << ".json: " << parsed.error().message;
      return {};
    }
    if (!parsed->is_object()) {
      ADD_FAILURE() << code << ".json is not an object";
      return {};
    }
    StringTable table;
    for (const auto& [key, value] : parsed->items()) {
      // A bad value does not end the loop, so one run names all the keys whose values are not
      // strings.
      if (!value.is_string())
        ADD_FAILURE() << code << ": \"" << key << "\" is not a string";
      else
        table.emplace(key, value.get<std::string>());
    }
    return table;
  }

  // English text of the same key; a twin or plural form English lacks is compared with the
  // plain key or the "other" form.
  StringTable::const_iterator english_source(const std::string& key) const {
    // An exact match wins, and the fallbacks below run only while nothing has been found. The
    // result may be end(), which callers must check before using it.
    auto source = english_.find(key);
    for (std::string_view twin : {kMacTwin, kLinuxTwin}) {
      // Turkish "sas.title.mac" has no English counterpart, so it is compared with "sas.title".
      if (source == english_.end() && key.ends_with(twin))
        source = english_.find(key.substr(0, key.size() - twin.size()));
    }
    // The last segment is swapped for "other": "ago.days.few" becomes "ago.days.other", the form
    // English uses for general counts.
    if (source == english_.end() && key.starts_with("ago."))
      source = english_.find(key.substr(0, key.rfind('.')) + ".other");
    return source;
  }

  StringTable english_;
};

TEST_P(TableData, IsAFlatObjectOfStringsAndTheProgramEmbedsThisFile) {
  const std::string& code = GetParam();
  const auto text = read_table_file(code);
  // Stops the test here, because *text is dereferenced below.
  ASSERT_TRUE(text) << "ui/i18n/" << code << ".json is missing";
  const StringTable table = read_flat(text, code);
  ASSERT_FALSE(table.empty()) << code;
  // Both readers get the same text. A difference means that the lenient one used by the program
  // dropped or changed something the strict one kept.
  EXPECT_EQ(parse_string_table(*text), table) << "the program reads " << code << " differently";
  for (const Language& row : languages()) {
    if (row.code == code) {
      // Compares raw bytes, not parsed entries, so even a change of spacing in the file counts as
      // a difference from the embedded copy.
      EXPECT_EQ(row.table_json, *text) << code << ".json changed since the build";
    }
  }
}

TEST_P(TableData, KeySetIsEnglishsWithTheLanguagesDifferences) {
  const std::string& code = GetParam();
  const StringTable table = read_flat(read_table_file(code), code);
  // An unreadable table already fails in the shape test. Skipping here avoids a second report with
  // every key listed as missing.
  if (table.empty())
    GTEST_SKIP() << code << " has no table";
  const Difference& diff = differences().at(code);

  // ".linux" twins are each language's own: English needs some only for its capitals, another
  // language some only for its grammar. What they must achieve, the pages' tests check.
  auto linux_twin = [&](const std::string& key) {
    // True just when English has the key without the suffix. A twin of an unknown key, such as a
    // misspelt one, is still reported as extra.
    return key.ends_with(kLinuxTwin) && english_.contains(key.substr(0, key.size() - kLinuxTwin.size()));
  };
  KeySet expected;
  // English twins are left out of the expected set and tolerated in the actual one, so a language
  // may have or omit them without failing.
  for (const auto& [key, text] : english_) {
    if (!linux_twin(key))
      expected.insert(key);
  }
  for (const std::string& key : diff.lacks) {
    // erase returns the number of keys removed. A 0 means the differences list names a key that
    // English does not have, so the list itself is out of date. This must run after `expected` has
    // been filled from English.
    ASSERT_TRUE(expected.erase(key)) << "English lacks " << key;
  }
  for (const std::string& key : diff.adds) {
    // insert reports false for a key already expected, which happens once English gains a key that
    // was listed as this language's addition.
    ASSERT_TRUE(expected.insert(key).second) << "English has " << key;
  }
  KeySet actual;
  for (const auto& [key, text] : table)
    actual.insert(key);

  // Two loops instead of one comparison of the sets, so that each missing or extra key gets its
  // own message.
  for (const std::string& key : expected) {
    EXPECT_TRUE(actual.contains(key)) << code << " lacks " << key;
  }
  for (const std::string& key : actual) {
    EXPECT_TRUE(expected.contains(key) || linux_twin(key)) << code << " has the extra key " << key;
  }
}

TEST_P(TableData, PlaceholdersAreThoseOfTheEnglishText) {
  const std::string& code = GetParam();
  const StringTable table = read_flat(read_table_file(code), code);
  if (table.empty())
    GTEST_SKIP() << code << " has no table";
  for (const auto& [key, text] : table) {
    const auto source = english_source(key);
    if (source == english_.end())
      continue;  // the key-set check reports it
    // The check goes one way: a translation may leave out a placeholder of its English text but
    // may not bring in another. With "{name} connected" in English, a text without "{name}" passes
    // and one with "{device}" fails.
    auto allowed = placeholders(source->second);
    // English may spell out in a twin what a language keeps as a placeholder ("This computer"
    // at the start of a sentence, for "{Device}").
    if (key.ends_with(kLinuxTwin)) {
      // When English has the same twin, `source` is that twin, so the plain key's placeholders
      // have to be added separately.
      if (auto plain = english_.find(key.substr(0, key.size() - kLinuxTwin.size())); plain != english_.end())
        allowed.merge(placeholders(plain->second));
    }
    for (const std::string& name : placeholders(text)) {
      EXPECT_TRUE(allowed.contains(name))
          << code << " \"" << key << "\" uses " << name << ", which its English text lacks";
    }
  }
}

TEST_P(TableData, CountedTextsHaveExactlyTheLanguagesPluralForms) {
  const std::string& code = GetParam();
  const StringTable table = read_flat(read_table_file(code), code);
  if (table.empty())
    GTEST_SKIP() << code << " has no table";
  for (std::string_view base : {"ago.minutes", "ago.hours", "ago.days"}) {
    std::set<std::string> forms;
    // All six names are probed, not just the expected ones, so a surplus form fails like a missing
    // one. For Japanese, a leftover "ago.days.one" would give {"one", "other"} against {"other"}.
    for (std::string_view form : {"zero", "one", "two", "few", "many", "other"}) {
      if (table.contains(std::string(base) + "." + std::string(form)))
        forms.insert(std::string(form));
    }
    EXPECT_EQ(forms, differences().at(code).plural_forms) << code << " " << base;
  }
}

// The wording a reader meets on this system: the ".mac" twin where the language has one.
std::string mac_text(const StringTable& table, const std::string& key) {
  // When neither the twin nor the plain key exists, at() below throws and the test fails with an
  // exception rather than going on with an empty text.
  const auto twin = table.find(key + ".mac");
  return twin != table.end() ? twin->second : table.at(key);
}

TEST_P(TableData, TranslationsKeepWhatTheEnglishTextSays) {
  const std::string& code = GetParam();
  const StringTable table = read_flat(read_table_file(code), code);
  if (table.empty())
    GTEST_SKIP() << code << " has no table";
  // A button that opens something more ends with "…" in every language.
  for (const auto& [key, text] : table) {
    const auto source = english_source(key);
    if (source != english_.end()) {
      // Works in both directions: a translation may neither lose the ellipsis nor add one. It has
      // to be the single character, as three full stops do not match.
      EXPECT_EQ(text.ends_with("…"), source->second.ends_with("…")) << code << " " << key;
    }
  }
  // The General section says where Orvanel lives: on this Mac.
  const std::string subtitle = mac_text(table, "general.subtitle");
  // Either form will do, since a text may keep the placeholder or spell the name out.
  EXPECT_TRUE(subtitle.find("{device}") != std::string::npos ||
              subtitle.find("Mac") != std::string::npos)
      << code << ": " << subtitle;
  if (code != "en") {
    EXPECT_NE(table.at("about.copyright"), english_.at("about.copyright")) << code;
  }
}

TEST(TurkishTable, PublicNetworkIsTheSystemsWordForIt) {
  const StringTable turkish = parse_string_table(*read_table_file("tr"));
  EXPECT_EQ(turkish.at("network.profile.public"), "Genel");
  for (const char* key : {"check.network.public", "public.title", "public.body",
                          "network.profile.public", "notify.public.body"}) {
    // Leaving off the first letter lets one search catch the word both capitalised and in lower
    // case.
    EXPECT_EQ(turkish.at(key).find("rtak"), std::string::npos) << key;
  }
}

// The code itself becomes the last part of the test name, so a failure shows its language. Test
// names allow just letters, digits and underscores, which holds for these codes.
INSTANTIATE_TEST_SUITE_P(Languages, TableData, ::testing::ValuesIn(k_codes),
                         [](const auto& test) { return test.param; });

TEST(EnglishTable, HoldsEveryKeyByGroup) {
  const auto text = read_table_file("en");
  ASSERT_TRUE(text);
  const StringTable english = parse_string_table(*text);
  // This system's ".linux" twins come on top of the keys both editions share.
  std::map<std::string, std::size_t> groups;
  std::size_t shared = 0;
  for (const auto& [key, value] : english) {
    if (key.ends_with(kLinuxTwin))
      continue;
    // "tray.tip.connected" counts under "tray", and a key without a dot, such as "cancel", counts
    // under the empty name.
    const std::size_t dot = key.find('.');
    ++groups[dot == std::string::npos ? std::string() : key.substr(0, dot)];
    ++shared;
  }
  EXPECT_EQ(groups, k_english_groups);
  // This is the sum of the counts in k_english_groups, so adding or removing an English key means
  // changing its group there and this total as well.
  EXPECT_EQ(shared, 577u);
  // Segments of lower-case letters, digits and underscores joined by single dots. The match covers
  // the whole key, so a leading, trailing or doubled dot fails, and the loop includes the ".linux"
  // twins left out of the counts.
  static const std::regex key_form(R"([a-z0-9_]+(\.[a-z0-9_]+)*)");
  for (const auto& [key, value] : english) {
    EXPECT_TRUE(std::regex_match(key, key_form)) << key;
  }
}

TEST(EnglishTable, TextsTheNativeSideShows) {
  const StringTable english = parse_string_table(*read_table_file("en"));
  EXPECT_EQ(english.at("device.linux"), "this computer");
  EXPECT_EQ(english.at("device.title.linux"), "This Computer");
  EXPECT_EQ(english.at("tray.tip.connected"), "Orvanel: {name} connected");
  // The text holds U+2011, the non-breaking hyphen, which looks like an ordinary one but does not
  // compare equal to it. "{device}" is still unfilled, because this is the stored text.
  EXPECT_EQ(english.at("notify.connected.body"),
            "Over Wi\u2011Fi. It types, clicks and scrolls on {device} now.");
  EXPECT_EQ(english.at("error.bt.open_phone"),
            "Open Orvanel on the phone and connect to {device} there.");
}

}  // namespace
}  // namespace ov::i18n
