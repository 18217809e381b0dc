/*
 * Finds the UI language in two steps: the locale variables become a list of names, and the first
 * name of that list is reduced to a supported code or "en". The environment is reached through a
 * passed-in function, so the first step can run on made-up variables. Neither step reports an
 * error, since unusable input ends in "en".
 */
#include "i18n/system_language.h"

#include <cstdlib>

#include "i18n/languages.h"

namespace ov::i18n {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this sequence length. A smaller result is an overlong
    // form: C0 80 decodes to 0, below 0x80, and is refused.
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The remaining count includes the lead byte, so "j\xc3" stops here with extra 1 and 1 byte
    // left, before s[i + k] could read past the end.
    if (extra >= s.size() - i)
      return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// "pt_BR.UTF-8@euro" -> "pt_BR": what follows the language and territory is the codeset and the
// modifier, which say nothing about the language.
std::string strip_codeset(std::string_view locale) {
  return std::string(locale.substr(0, locale.find_first_of(".@")));
}

}  // namespace

std::vector<std::string> preferred_languages_from_locale(const EnvLookup& env) {
  std::vector<std::string> out;
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string entry = strip_codeset(rest.substr(0, colon));
      if (!entry.empty())
        out.push_back(std::move(entry));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    // A list of nothing but separators, such as ":", yields no entry and falls through to the
    // LC_ALL group.
    if (!out.empty())
      return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name); value && !value->empty()) {
      out.push_back(strip_codeset(*value));
      return out;
    }
  }
  return out;
}

PreferredLanguages locale_preferred_languages() {
  // The environment is read at each call of the returned function, not when it is created.
  return [] {
    return preferred_languages_from_locale([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr)
        return std::nullopt;
      return std::string(value);
    });
  };
}

std::string language_from_preferred(std::span<const std::string> preferred) {
  std::string first = preferred.empty() ? std::string() : preferred.front();
  // The whole entry is checked before the cut, so a bad byte in the region part also leads to
  // "en".
  if (!valid_utf8(first))
    first.clear();
  first = first.substr(0, first.find_first_of("-_"));
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return is_supported_language(first) ? first : std::string("en");
}

}  // namespace ov::i18n
