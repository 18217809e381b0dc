// What the update checks and commands reach outside themselves.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.h"
#include "i18n/translate.h"
#include "updates/fetch.h"
#include "updates/updater_settings.h"

namespace ov::updates {

struct UpdateServices {
  UpdaterSettings settings;
  Fetch fetch;
  // Sends the page event "update-changed" (no payload) to every window.
  std::function<void()> emit_update_changed;
  // The text of an "error.update.*" key in the current language.
  std::function<std::string(std::string_view key)> translate;
  // A line for the program's log; empty: standard error.
  std::function<void(const std::string& line)> log;

  // A refusal with the key's text.
  [[nodiscard]] Failure<Error> refuse(std::string_view key) const { return fail(translate(key)); }
  // A refusal with the key's text, its placeholders filled.
  [[nodiscard]] Failure<Error> refuse(std::string_view key,
                                      std::initializer_list<i18n::Param> params) const {
    return fail(i18n::fill_placeholders(translate(key), {params.begin(), params.size()}));
  }
  void write_log(const std::string& line) const;
};

// The program's: the build's settings, HTTPS over the network, the UI's translate.
[[nodiscard]] UpdateServices program_update_services(std::function<void()> emit_update_changed);

}  // namespace ov::updates
