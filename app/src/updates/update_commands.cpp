#include "updates/update_commands.h"

#include <cerrno>
#include <mutex>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "server/update_hold.h"
#include "updates/package_verifier.h"
#include "updates/update_check.h"

namespace ov::updates {

nlohmann::ordered_json update_status(Updates& updates, const UpdaterSettings& settings) {
  nlohmann::ordered_json available = nullptr;
  bool automatic = false;
  {
    std::lock_guard lock(updates.mutex);
    if (updates.pending)
      available = updates.pending->version;
    automatic = automatic_checks_on(updates);
  }
  const bool keyed = settings.carries_key();
  nlohmann::ordered_json status;
  status["channel"] = keyed ? "direct" : "local";
  status["current"] = settings.running_version;
  status["available"] = std::move(available);
  status["automatic"] = automatic;
  status["publisher"] = nullptr;
  status["trust"] = keyed ? "updater" : "none";
  return status;
}

Status check_update(Updates& updates, const UpdateServices& services) {
  return check_for_update(updates, services);
}

Status set_update_checks(Updates& updates, const UpdateServices& services, bool enabled) {
  if (!services.settings.carries_key())
    return services.refuse("error.update.channel");
  if (enabled) {
    std::error_code ec;
    std::filesystem::remove(updates.marker, ec);  // a marker that is not there counts as removed
    if (ec)
      return fail(ec.message());
    return {};
  }
  const int fd = ::open(updates.marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(std::system_category().message(errno));
  ::close(fd);
  return {};
}

Status install_update(Updates& updates, const UpdateServices& services,
                      const InstallTarget& target, std::string_view version) {
  const auto& settings = services.settings;
  const auto locked = try_pending_lock(updates, services);
  if (!locked)
    return locked.error();
  if (!updates.pending || updates.pending->version != version)
    return services.refuse("error.update.recheck");
  const PendingUpdate update = *updates.pending;
  if (would_refuse_update(*target.server))
    return services.refuse("error.update.phone_busy");

  // Checked before any byte is fetched as far as it can be, then as the bytes arrive; they go
  // to a file only this process holds, so that the bytes that verify are the bytes installed.
  auto verifier = PackageVerifier::start(settings.key, update.signature, update.version);
  if (!verifier)
    return services.refuse("error.update.download");
  auto package = target.installer.package_file();
  if (!package)
    return services.refuse("error.update.install");
  const auto downloaded = services.fetch(
      {update.url, update.download_limit, settings.package_max_bytes, settings.base_address},
      [&](std::span<const std::uint8_t> piece) {
        if (!package->append(piece))
          return false;
        verifier->add(piece);
        return true;
      });
  if (!downloaded || !verifier->finish(*package))
    return services.refuse("error.update.download");

  auto hold = begin_update(target.server);
  if (!hold)
    return services.refuse("error.update.phone_busy");
  // The package was verified above, every byte as it was written to a file that only this
  // process holds open and that has no name; it is not read and verified a second time. Who
  // could still change it (this user, through /proc) could as well change the installed
  // program itself.
  const auto quitting = [&server = *target.server] { return server.lock_state()->quitting; };
  if (!target.installer.install(*package, quitting)) {
    end_update(std::move(*hold));
    return services.refuse("error.update.install");
  }
  // A quit that began during the install ends the process with the new program in place; a
  // restart now would bring the program back that the person asked to quit.
  if (quitting())
    return {};
  target.restarter.restart();
  return {};
}

}  // namespace ov::updates
