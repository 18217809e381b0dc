// One update check: fetch the manifest, decide whether it offers an update for this release,
// and keep it as the pending update.
#pragma once

#include <mutex>

#include "common/result.h"
#include "updates/update_services.h"
#include "updates/update_state.h"

namespace ov::updates {

// Blocks for the whole request (at most the settings' check limit); call it from a worker
// thread. Fails with the translated text of:
//   "error.update.unavailable"  the build carries no updater key (nothing is requested)
//   "error.update.busy"         another check or an install holds the pending-update lock
//   "error.update.configure"    the updater key or the manifest address is unusable
//   "error.update.check"        the manifest could not be fetched or is not a usable manifest
//   "error.update.mismatch"     the offered package lies outside the update folder, or the
//                               manifest's "protocol" is not the whole number 3; the pending
//                               update stays as it was and no event is sent
// When the manifest offers nothing newer than the running version the pending update is
// cleared; when it offers an acceptable update it becomes the pending one. Both send
// "update-changed" once, after the lock is released.
[[nodiscard]] Status check_for_update(Updates& updates, const UpdateServices& services);

// The first two refusals of a check and of an install: "error.update.unavailable" without an
// updater key, "error.update.busy" while the pending-update lock is held; else the lock.
[[nodiscard]] Result<std::unique_lock<std::mutex>> try_pending_lock(Updates& updates,
                                                              const UpdateServices& services);

}  // namespace ov::updates
