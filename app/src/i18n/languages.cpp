/*
 * Joins the fixed list of codes and native names with the embedded JSON tables, matched by code
 * and not by position. The joined table is built once, on the first call of `languages`; the code
 * checks need only the fixed list.
 */
#include "i18n/languages.h"

#include <array>

#include "i18n/embedded_tables.h"

namespace ov::i18n {
namespace {

struct Row {
  std::string_view code;
  std::string_view native_name;
};

constexpr std::array<Row, 8> k_rows{{
    {"en", "English"},
    {"es", "Español"},
    {"pt", "Português"},
    {"tr", "Türkçe"},
    {"ru", "Русский"},
    {"ar", "العربية"},
    {"ja", "日本語"},
    {"ko", "한국어"},
}};

std::array<Language, 8> build_languages() {
  std::array<Language, 8> out{};
  for (std::size_t i = 0; i < k_rows.size(); ++i) {
    out[i].code = k_rows[i].code;
    out[i].native_name = k_rows[i].native_name;
    // Without a match `table_json` stays an empty view.
    for (const EmbeddedTable& table : embedded_tables()) {
      if (table.code == k_rows[i].code)
        out[i].table_json = table.json;
    }
  }
  return out;
}

}  // namespace

std::span<const Language> languages() {
  static const std::array<Language, 8> table = build_languages();
  return table;
}

bool is_supported_language(std::string_view text) {
  for (const Row& row : k_rows) {
    if (row.code == text)
      return true;
  }
  return false;
}

bool is_right_to_left(std::string_view code) {
  return code == "ar";
}

}  // namespace ov::i18n
