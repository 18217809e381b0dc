/*
 * Turns the embedded JSON tables into maps once, on first use, and answers key lookups from them.
 * The overloads without a Translations argument hand the shared set to those that take one, so the
 * same lookup rules also run on hand-made tables. Failures stay silent here: a table that cannot
 * be read becomes an empty map, and a key found nowhere comes back as its own text.
 */
#include "i18n/string_table.h"

#include "json/strict_json.h"

namespace ov::i18n {
namespace {

// Null stands for an unknown language and for a missing key alike, so the caller falls through the
// same way. A non-null result points into `translations`.
const std::string* find(const Translations& translations, std::string_view lang,
                        std::string_view key) {
  auto table = translations.find(lang);
  if (table == translations.end())
    return nullptr;
  auto text = table->second.find(key);
  return text == table->second.end() ? nullptr : &text->second;
}

}  // namespace

StringTable parse_string_table(std::string_view json_text) {
  // A repeated key keeps its last text; the table checks in the tests refuse repeats outright.
  auto parsed = json::read_strict(json_text, {.max_depth = 1, .refuse_duplicate_keys = false});
  if (!parsed || !parsed->is_object())
    return {};
  StringTable table;
  for (const auto& [key, value] : parsed->items()) {
    // One bad value discards what was already gathered: {"a":"x","b":1} gives an empty table, not
    // one holding "a".
    if (!value.is_string())
      return {};
    table.emplace(key, value.get<std::string>());
  }
  return table;
}

Translations build_translations(std::span<const Language> rows) {
  Translations out;
  for (const Language& row : rows)
    out[std::string(row.code)] = parse_string_table(row.table_json);
  return out;
}

const Translations& load_translations() {
  static const Translations translations = build_translations(languages());
  return translations;
}

std::string lookup_string(const Translations& translations, std::string_view lang,
                          std::string_view key) {
  // The array order is the precedence: the inner loop returns at the first hit.
  const std::string twins[] = {std::string(key).append(kLinuxTwin), std::string(key).append(kMacTwin)};
  for (std::string_view table : {lang, std::string_view("en")}) {
    for (const std::string& twin : twins) {
      if (const std::string* text = find(translations, table, twin))
        return *text;
    }
    if (const std::string* text = find(translations, table, key))
      return *text;
  }
  return std::string(key);
}

std::string lookup_string(std::string_view lang, std::string_view key) {
  return lookup_string(load_translations(), lang, key);
}

StringTable language_strings(const Translations& translations, std::string_view code) {
  auto table = translations.find(code);
  return table == translations.end() ? StringTable{} : table->second;
}

StringTable language_strings(std::string_view code) {
  return language_strings(load_translations(), code);
}

}  // namespace ov::i18n
