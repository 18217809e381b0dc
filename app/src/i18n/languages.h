// The fixed table of the eight UI languages.
#pragma once

#include <span>
#include <string_view>

namespace ov::i18n {

struct Language {
  std::string_view code;         // two lower-case ASCII letters
  std::string_view native_name;  // the language's own name, as the language list shows it
  std::string_view table_json;   // the language's string table as stored in the program
};

// en, es, pt, tr, ru, ar, ja, ko, in that order (the order the settings list them in).
std::span<const Language> languages();

// True when `text` is exactly one of the eight codes (no trimming, no case folding).
[[nodiscard]] bool is_supported_language(std::string_view text);

// True for a language written right to left (Arabic), whose pages are mirrored.
[[nodiscard]] bool is_right_to_left(std::string_view code);

}  // namespace ov::i18n
