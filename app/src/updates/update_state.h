// `Updates`: the update state, made once at setup and kept for the life of the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace ov::updates {

// The update a check found and accepted; it lives in memory only.
struct PendingUpdate {
  std::string version;    // as the manifest wrote it, without a leading "v"
  std::string url;        // the package, below the update folder
  std::string signature;  // Base64 of the signature file
  std::string notes;
  std::string pub_date;
  std::chrono::milliseconds download_limit{600'000};
};

struct Updates {
  explicit Updates(const std::filesystem::path& data_folder)
      : marker(data_folder / "automatic-updates-off") {}

  // While this file exists, the daily check is skipped.
  const std::filesystem::path marker;

  // The pending-update lock. Checks and installs only try it, for a moment (a lock held longer
  // means "busy"), and keep it for their whole run, requests included; `update_status` waits for
  // it and holds it only while it reads. Taken before the server state lock, never after.
  std::timed_mutex mutex;
  std::optional<PendingUpdate> pending;  // guarded by `mutex`
};

// True while the marker cannot be found (reading its metadata fails). Read at the moment of
// use, never cached.
[[nodiscard]] inline bool automatic_checks_on(const Updates& updates) {
  std::error_code ec;
  return !std::filesystem::exists(updates.marker, ec);
}

}  // namespace ov::updates
