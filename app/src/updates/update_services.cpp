/*
 * Assembles the services the update code calls out to, and routes its log lines. The program's set
 * leaves log empty, so write_log prints them to standard error with an "[update]" prefix.
 */
#include "updates/update_services.h"

#include <iostream>
#include <utility>

#include "i18n/language_settings.h"

namespace ov::updates {

UpdateServices program_update_services(std::function<void()> emit_update_changed) {
  return UpdateServices{
      .settings = updater_settings_from_build(),
      .fetch = https_fetch(),
      .emit_update_changed = std::move(emit_update_changed),
      .translate = [](std::string_view key) { return i18n::translate(key); },
  };
}

void UpdateServices::write_log(const std::string& line) const {
  if (log) {
    log(line);
    return;
  }
  std::cerr << "[update] " << line << std::endl;
}

}  // namespace ov::updates
