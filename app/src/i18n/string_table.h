// String tables and the lookup of one text by key.
//
// A table is a flat JSON object from a dotted key ("notify.connected.title") to its text. A key
// ending in ".mac" holds the Mac wording of the key without it, and one ending in ".linux" this
// system's wording where the Mac's names the Mac or its places (System Settings, the Dock, ...);
// counted texts carry one key per plural form ("ago.minutes.one", ".other", ...), which only the
// pages choose among.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "i18n/languages.h"

namespace ov::i18n {

using StringTable = std::map<std::string, std::string, std::less<>>;
// Language code -> that language's table.
using Translations = std::map<std::string, StringTable, std::less<>>;

// Reads one table: a JSON object whose values are all strings, followed by nothing but spaces,
// tabs, line feeds and carriage returns; a repeated key keeps its last text. Anything else (a
// syntax error, a value that is not a string, nesting, trailing text) gives an empty table, so
// that language reads as English.
[[nodiscard]] StringTable parse_string_table(std::string_view json_text);

// Parses the table of every row, keyed by the row's code.
[[nodiscard]] Translations build_translations(std::span<const Language> rows);

// The program's translations, built from the embedded tables on first use (safe under
// concurrent first use) and never changed afterwards.
const Translations& load_translations();

inline constexpr std::string_view kLinuxTwin = ".linux";
inline constexpr std::string_view kMacTwin = ".mac";

// The text for `key` in `lang`: the first that exists of the language's key + ".linux", its
// key + ".mac", its key, then the same three in English, and last the key itself. A language's
// own text beats an English twin, as in the pages' lookup.
[[nodiscard]] std::string lookup_string(const Translations& translations, std::string_view lang,
                                        std::string_view key);
[[nodiscard]] std::string lookup_string(std::string_view lang, std::string_view key);

// A copy of one language's table; empty when the code has none.
[[nodiscard]] StringTable language_strings(const Translations& translations, std::string_view code);
[[nodiscard]] StringTable language_strings(std::string_view code);

}  // namespace ov::i18n
