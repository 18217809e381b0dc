// The system's preferred UI language.
//
// The rule: take only the first preferred language, cut it at its first "-" or "_" (pt-BR gives
// pt, zh_Hant gives zh), lower-case ASCII letters, and keep it when it is one of the eight codes;
// otherwise "en". A later preferred language is never considered.
//
// On this system the preferred languages come from the standard locale settings: LANGUAGE (a
// colon-separated list, when set and not empty), else the first set and non-empty of LC_ALL,
// LC_MESSAGES and LANG. A locale name's codeset and modifier ("pt_BR.UTF-8@euro") are not part
// of the language and are dropped before the rule runs.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::i18n {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The system's preferred languages, best first.
using PreferredLanguages = std::function<std::vector<std::string>()>;

// The preferred languages the locale settings give through `env`.
[[nodiscard]] std::vector<std::string> preferred_languages_from_locale(const EnvLookup& env);

// Reads the process environment.
[[nodiscard]] PreferredLanguages locale_preferred_languages();

// The rule above applied to a list of preferred languages.
[[nodiscard]] std::string language_from_preferred(std::span<const std::string> preferred);

}  // namespace ov::i18n
