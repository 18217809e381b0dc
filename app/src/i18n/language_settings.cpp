/*
 * Keeps one language choice in memory and, once `load_choice` has named the data folder, in a
 * "language" file. Every lookup starts from `current_language`, which turns the choice into a
 * code, asking the system only while the choice is "system". `set_language` checks the new choice,
 * changes the file, then the memory, and runs the hooks last. The free functions at the end
 * forward to one shared instance.
 */
#include "i18n/language_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "i18n/languages.h"

namespace ov::i18n {
namespace {

constexpr std::string_view k_system = "system";
constexpr std::string_view k_blank = " \t\n\v\f\r";

std::string trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(k_blank);
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = s.find_last_not_of(k_blank);
  return std::string(s.substr(first, last - first + 1));
}

// An empty file yields an empty string, not nullopt; `load_choice` treats both as no choice.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return text.str();
}

std::string errno_text(int err) {
  return std::system_category().message(err);
}

// Writes `content` as the whole file. Returns the system's error text on failure.
std::optional<std::string> write_whole(const std::filesystem::path& path,
                                       std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno_text(errno);
  std::size_t done = 0;
  // `write` may take fewer bytes than asked, so each round continues at `done`: if 1 byte of "ja"
  // was written, the next call sends the remaining 1.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Saved first because `close` may overwrite `errno`.
      const int err = errno;
      ::close(fd);
      return errno_text(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only on close, so this counts as a failed write too.
  if (::close(fd) != 0)
    return errno_text(errno);
  return std::nullopt;
}

nlohmann::json table_json(const StringTable& table) {
  // Starts as an object so that an empty table becomes {} and not null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, text] : table)
    out[key] = text;
  return out;
}

}  // namespace

LanguageSettings::LanguageSettings(PreferredLanguages preferred, const Translations& translations)
    : preferred_(std::move(preferred)), translations_(translations) {}

void LanguageSettings::load_choice(const std::filesystem::path& data_dir) {
  std::filesystem::path file = data_dir / "language";
  std::string choice(k_system);
  if (auto text = read_file(file)) {
    std::string code = trim(*text);
    if (is_supported_language(code))
      choice = std::move(code);
  }
  // The file is read before the lock is taken, so lookups don't wait for the disk here. `file_` is
  // set even when no file exists yet, which is what makes later changes persistent.
  std::unique_lock lock(mutex_);
  choice_ = std::move(choice);
  file_ = std::move(file);
}

std::string LanguageSettings::choice() const {
  std::shared_lock lock(mutex_);
  return choice_;
}

std::string LanguageSettings::system_language() const {
  // Asked afresh on each call and without the lock, so a changed system preference takes effect at
  // once. An empty function counts as no preferences.
  const std::vector<std::string> preferred = preferred_ ? preferred_() : std::vector<std::string>{};
  return language_from_preferred(preferred);
}

std::string LanguageSettings::current_language() const {
  std::string choice = this->choice();
  if (is_supported_language(choice))
    return choice;
  if (choice == k_system)
    return system_language();
  return "en";
}

std::string LanguageSettings::translate(std::string_view key, std::span<const Param> params) const {
  // Read once, so the text and the device words are looked up for the same language even if
  // another thread changes the choice meanwhile.
  const std::string lang = current_language();
  const std::string device = lookup_string(translations_, lang, "device.linux");
  const std::string device_title = lookup_string(translations_, lang, "device.title.linux");
  std::vector<Param> all(params.begin(), params.end());
  // Appended after the caller's parameters, so a {Device} that arrives inside a parameter's value
  // is filled as well.
  all.emplace_back("device", device);
  all.emplace_back("Device", device_title);
  return fill_placeholders(lookup_string(translations_, lang, key), all);
}

nlohmann::json LanguageSettings::get_strings() const {
  // One reading serves both "lang" and "strings", so the two agree during a change.
  const std::string code = current_language();
  // nlohmann's object keeps its members sorted by key: "en", "lang", "strings", and both tables
  // in ascending byte order, as the pages expect.
  nlohmann::json out = nlohmann::json::object();
  out["en"] = table_json(language_strings(translations_, "en"));
  out["lang"] = code;
  out["strings"] = table_json(language_strings(translations_, code));
  return out;
}

Result<nlohmann::json> LanguageSettings::set_language(std::string_view choice,
                                                      const LanguageChangeHooks& hooks) {
  // Matched exactly: unlike the file's text in `load_choice`, the argument is not trimmed, so "
  // ja" is refused.
  if (choice != k_system && !is_supported_language(choice)) {
    return fail("Unknown language " + std::string(choice));
  }
  {
    std::unique_lock lock(mutex_);
    // Before `load_choice` there is no path, and the choice changes in memory only.
    if (file_) {
      if (choice == k_system) {
        std::error_code ec;
        std::filesystem::remove(*file_, ec);  // a file that is not there counts as removed
        if (ec)
          return fail(ec.message());
      } else if (auto error = write_whole(*file_, choice)) {
        return fail(*error);
      }
    }
    // Reached only when the file step succeeded; the early returns above leave the old choice in
    // place.
    choice_ = std::string(choice);
  }
  // The hooks run after the lock is released, because a hook that looks up a text takes the same
  // mutex and would block on it.
  if (hooks.refresh_tray)
    hooks.refresh_tray();
  if (hooks.emit_changed)
    hooks.emit_changed();
  return nlohmann::json(nullptr);
}

LanguageSettings& language_settings() {
  // Built on the first call; C++ makes that initialisation happen once even when threads race for
  // it.
  static LanguageSettings settings(locale_preferred_languages(), load_translations());
  return settings;
}

void load_language_choice(const std::filesystem::path& data_dir) {
  language_settings().load_choice(data_dir);
}
std::string language_choice() {
  return language_settings().choice();
}
std::string system_language() {
  return language_settings().system_language();
}
std::string current_language() {
  return language_settings().current_language();
}
std::string translate(std::string_view key, std::span<const Param> params) {
  return language_settings().translate(key, params);
}
std::string translate(std::string_view key, std::initializer_list<Param> params) {
  return language_settings().translate(key, params);
}
nlohmann::json get_strings() {
  return language_settings().get_strings();
}
Result<nlohmann::json> set_language(std::string_view choice, const LanguageChangeHooks& hooks) {
  return language_settings().set_language(choice, hooks);
}

}  // namespace ov::i18n
