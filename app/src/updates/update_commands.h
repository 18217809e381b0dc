// The page commands of updates, as functions the command dispatcher calls with what each
// needs. All block (requests, downloads, the pending-update lock): run them on a worker
// thread, never on the thread that owns the windows. Error texts are already translated.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "server/server.h"
#include "updates/installer.h"
#include "updates/restarter.h"
#include "updates/update_services.h"
#include "updates/update_state.h"

namespace ov::updates {

// `update_status` → {"channel", "current", "available", "automatic", "publisher", "trust"} in
// this order: "direct"/"updater" with an updater key, "local"/"none" without; available is the
// pending version or null; automatic is whether "automatic-updates-off" is absent; publisher
// is always null. Never waits for a check or an install that runs.
[[nodiscard]] nlohmann::ordered_json update_status(Updates& updates,
                                                   const UpdaterSettings& settings);

// `check_update` → null on success, else the text of `check_for_update` (update_check.h).
[[nodiscard]] Status check_update(Updates& updates, const UpdateServices& services);

// `set_update_checks` {enabled} → null, the translated "error.update.channel" on a build without
// an updater key, or the system's text of the failed file change. Enabled removes the marker
// (a missing one is fine), disabled creates it empty. Sends no event.
[[nodiscard]] Status set_update_checks(Updates& updates, const UpdateServices& services,
                                       bool enabled);

// What an install acts on beyond the update state.
struct InstallTarget {
  std::shared_ptr<Server> server;  // for the update hold and whether a phone is busy
  Installer& installer;
  Restarter& restarter;
};

// `install_update` {version}. Refusals, in this order, with the translated text of:
//   "error.update.unavailable"  no updater key
//   "error.update.busy"         a check or another install holds the pending-update lock
//   "error.update.recheck"      nothing pending, or another version pending
//   "error.update.phone_busy"   a phone session, a pairing window or a confirmation; nothing is
//                               downloaded
//   "error.update.download"     the signature is not by the updater key or names no version or
//                               another one (nothing is downloaded), the download failed or left
//                               the update folder, or the package does not verify (a second try
//                               downloads again)
//   the installer's cause       the program cannot be replaced where it is (nothing is
//                               downloaded), or the download file could not be written
//   "error.update.phone_busy"   a phone came in during the download: the hold is refused and the
//                               package dropped
//   the installer's cause       the installer failed, or a quit began before the new program
//                               was in place (the install is abandoned); the hold is released
// The installer's causes (install_error.h) each have their own text: "error.update.space" with
// the megabytes to free, "error.update.permission", "error.update.filesystem" and
// "error.update.folder" with the program folder, "error.update.lost" with the program file of
// the copy to start, "error.update.unmanaged", "error.update.busy" (another copy of the program
// installs there), else "error.update.install"; each also goes to the log with its detail.
// The package goes to the installer's private file as it arrives and is verified on the way.
// On success the installer has received the very file that verified, and the restarter runs;
// in the program it does not return (the hold stays taken until the process is replaced).
// The restart and a quit exclude each other (`begin_restart`): once a quit has begun there is
// no restart, the hold is released and the quit ends the process with the new program in
// place; a quit that begins after the restart was decided does nothing.
// The pending update stays stored after every refusal and failure.
[[nodiscard]] Status install_update(Updates& updates, const UpdateServices& services,
                                    const InstallTarget& target, std::string_view version);

}  // namespace ov::updates
