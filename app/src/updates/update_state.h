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

  // The pending-update lock. Checks and installs only try it (held means "busy") and keep it
  // for their whole run, requests included. Taken before the server state lock, never after.
  std::mutex mutex;

  // The pending update. Only the holder of `mutex` changes it; anyone may read it at any time
  // (`update_status` never waits for a check or an install).
  [[nodiscard]] std::optional<PendingUpdate> pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_;
  }
  // The caller holds `mutex`.
  void set_pending(std::optional<PendingUpdate> update) {
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(update);
  }

 private:
  mutable std::mutex pending_mutex_;  // held only to copy
  std::optional<PendingUpdate> pending_;
};

// True while the marker cannot be found (reading its metadata fails). Read at the moment of
// use, never cached.
[[nodiscard]] inline bool automatic_checks_on(const Updates& updates) {
  std::error_code ec;
  return !std::filesystem::exists(updates.marker, ec);
}

}  // namespace ov::updates
