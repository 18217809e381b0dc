// What the build decides about updates: the key packages must be signed with, where the
// manifest and packages live, which of the manifest's packages is this platform's, and the
// limits of the requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ov::updates {

inline constexpr std::uint64_t kUpdateProtocol = 3;
inline constexpr std::string_view kRunningVersion = "1.1.0";

struct UpdaterSettings {
  // Base64 of the public key file, trimmed of white space; empty when the build has none, and
  // then nothing is ever checked or installed.
  std::string key;
  // "https://" + the site host + "/dl/desktop/".
  std::string base_address;
  // The key of this platform's package under the manifest's "platforms".
  std::string platform_key;
  std::string running_version = std::string(kRunningVersion);

  std::chrono::milliseconds check_limit{45'000};      // the whole manifest request
  std::chrono::milliseconds download_limit{600'000};  // the whole package download
  std::size_t manifest_max_bytes = 1024 * 1024;
  // Far above any real package (the program folder packs to a few tens of megabytes), so that
  // a broken or hostile server cannot fill the disk the package is downloaded to.
  std::size_t package_max_bytes = 512u * 1024 * 1024;

  [[nodiscard]] bool carries_key() const { return !key.empty(); }
  // base address + "v3/latest.json"
  [[nodiscard]] std::string manifest_address() const;
};

// The build's values: ORVANEL_UPDATER_KEY, ORVANEL_UPDATE_HOST, ORVANEL_UPDATE_PLATFORM.
[[nodiscard]] UpdaterSettings updater_settings_from_build();

}  // namespace ov::updates
