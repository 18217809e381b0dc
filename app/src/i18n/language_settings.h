// The user's language choice, the language in effect, translate, and the logic of the two page
// commands that hand the tables to the pages (`get_strings`) and change the choice
// (`set_language`).
//
// The program has one `LanguageSettings` (language_settings()); tests make their own with a
// fake system language and their own tables.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "i18n/string_table.h"
#include "i18n/system_language.h"
#include "i18n/translate.h"

namespace ov::i18n {

// What a change of language sets off beyond the choice itself.
struct LanguageChangeHooks {
  std::function<void()> refresh_tray;  // rebuild the menu-bar menu in the new language
  std::function<void()> emit_changed;  // tell every page "changed"
};

class LanguageSettings {
 public:
  // `translations` must outlive the settings.
  LanguageSettings(PreferredLanguages preferred, const Translations& translations);

  // Reads the data folder's "language" file once, at setup: trimmed, a supported code is the
  // choice; a missing or unreadable file, "system" or anything else makes it "system". From now
  // on `set_language` keeps the file in step with the choice.
  void load_choice(const std::filesystem::path& data_dir);

  // "system" or one of the eight codes.
  [[nodiscard]] std::string choice() const;
  // The code of the system's first preferred language when supported, else "en".
  [[nodiscard]] std::string system_language() const;
  // The code in effect: the chosen code, or the system language for "system".
  [[nodiscard]] std::string current_language() const;

  // The key's text in the current language with its placeholders filled: the given parameters
  // in order, then {device} and {Device} with the Mac words of that language.
  [[nodiscard]] std::string translate(std::string_view key, std::span<const Param> params) const;
  [[nodiscard]] std::string translate(std::string_view key,
                                      std::initializer_list<Param> params = {}) const {
    return translate(key, std::span<const Param>(params.begin(), params.size()));
  }

  // Page command `get_strings`: {"en": English table, "lang": code, "strings": its table}.
  [[nodiscard]] nlohmann::json get_strings() const;

  // Page command `set_language`: JSON null, or the error text "Unknown language <choice>" or
  // the system's text for a "language" file that could not be written or removed; on an error
  // the choice is unchanged and no hook runs.
  [[nodiscard]] Result<nlohmann::json> set_language(std::string_view choice,
                                                    const LanguageChangeHooks& hooks);

 private:
  PreferredLanguages preferred_;
  const Translations& translations_;
  // Guards the choice and its file. `set_language` writes the file while holding it for
  // writing, so a lookup during a change waits for the change to finish.
  mutable std::shared_mutex mutex_;
  std::string choice_ = "system";
  std::optional<std::filesystem::path> file_;
};

// The program's settings: the locale's preferred languages and the embedded tables.
LanguageSettings& language_settings();

// The operations of the program's settings, under the names the rest of the program uses.
void load_language_choice(const std::filesystem::path& data_dir);
[[nodiscard]] std::string language_choice();
[[nodiscard]] std::string system_language();
[[nodiscard]] std::string current_language();
[[nodiscard]] std::string translate(std::string_view key, std::span<const Param> params);
[[nodiscard]] std::string translate(std::string_view key, std::initializer_list<Param> params = {});
[[nodiscard]] nlohmann::json get_strings();
[[nodiscard]] Result<nlohmann::json> set_language(std::string_view choice,
                                                  const LanguageChangeHooks& hooks);

}  // namespace ov::i18n
