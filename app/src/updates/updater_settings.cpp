/*
 * Turns the three build macros into updater settings, each macro falling back to an empty string
 * so that the code compiles without it.
 */
#include "updates/updater_settings.h"

#include "telemetry/text.h"

#ifndef ORVANEL_UPDATER_KEY
#define ORVANEL_UPDATER_KEY ""
#endif
#ifndef ORVANEL_UPDATE_HOST
#define ORVANEL_UPDATE_HOST ""
#endif
#ifndef ORVANEL_UPDATE_PLATFORM
#define ORVANEL_UPDATE_PLATFORM ""
#endif

namespace ov::updates {

std::string UpdaterSettings::manifest_address() const {
  return base_address + "v" + std::to_string(kUpdateProtocol) + "/latest.json";
}

UpdaterSettings updater_settings_from_build() {
  UpdaterSettings settings;
  // Trimming comes first, so a key of blanks alone counts as none in carries_key().
  settings.key = std::string(trim_unicode_space(ORVANEL_UPDATER_KEY));
  settings.base_address = std::string("https://") + ORVANEL_UPDATE_HOST + "/dl/desktop/";
  settings.platform_key = ORVANEL_UPDATE_PLATFORM;
  return settings;
}

}  // namespace ov::updates
