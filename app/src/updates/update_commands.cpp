#include "updates/update_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "server/update_hold.h"
#include "updates/package_verifier.h"
#include "updates/update_check.h"

namespace ov::updates {

namespace {

const char* cause_name(InstallCause cause) {
  switch (cause) {
    case InstallCause::other: return "failed";
    case InstallCause::stopped: return "stopped";
    case InstallCause::busy: return "busy";
    case InstallCause::no_space: return "no space";
    case InstallCause::no_permission: return "no permission";
    case InstallCause::cannot_swap: return "cannot swap";
    case InstallCause::not_own_folder: return "not the program's own folder";
    case InstallCause::folder_changed: return "folder missing or changed";
    case InstallCause::folder_lost: return "folder lost";
  }
  return "failed";
}

// Whole megabytes, rounded up: what the person frees is never less than what is needed.
std::string megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMegabyte = 1000 * 1000;
  return std::to_string(std::max<std::uint64_t>(1, (bytes + kMegabyte - 1) / kMegabyte));
}

// The log line, then the sentence that says what the person can do.
Failure<Error> refuse_install(const UpdateServices& services, const InstallError& error) {
  services.write_log("install " + std::string(cause_name(error.cause)) + ": " + error.detail);
  const std::string folder = error.folder.string();
  switch (error.cause) {
    case InstallCause::busy:
      return services.refuse("error.update.busy");
    case InstallCause::no_space:
      return services.refuse("error.update.space", {{"megabytes", megabytes(error.needed_bytes)}});
    case InstallCause::no_permission:
      return services.refuse("error.update.permission", {{"folder", folder}});
    case InstallCause::cannot_swap:
      return services.refuse("error.update.filesystem", {{"folder", folder}});
    case InstallCause::not_own_folder:
      return services.refuse("error.update.unmanaged");
    case InstallCause::folder_changed:
      return services.refuse("error.update.folder", {{"folder", folder}});
    case InstallCause::folder_lost:
      return services.refuse("error.update.lost", {{"program", folder}});
    case InstallCause::other:
    case InstallCause::stopped:
      break;
  }
  return services.refuse("error.update.install");
}

}  // namespace

nlohmann::ordered_json update_status(Updates& updates, const UpdaterSettings& settings) {
  nlohmann::ordered_json available = nullptr;
  if (const auto pending = updates.pending())
    available = pending->version;
  const bool automatic = automatic_checks_on(updates);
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
  const auto pending = updates.pending();
  if (!pending || pending->version != version)
    return services.refuse("error.update.recheck");
  const PendingUpdate update = *pending;
  if (would_refuse_update(*target.server))
    return services.refuse("error.update.phone_busy");

  // Checked before any byte is fetched as far as it can be, then as the bytes arrive; they go
  // to a file only this process holds, so that the bytes that verify are the bytes installed.
  auto verifier = PackageVerifier::start(settings.key, update.signature, update.version);
  if (!verifier)
    return services.refuse("error.update.download");
  auto package = target.installer.package_file();
  if (!package)
    return refuse_install(services, package.error());
  // A disk that fills during the download: the rest is still counted (and dropped), so that
  // the person learns how much to free.
  std::optional<SystemFailure> write_failure;
  std::uint64_t not_written = 0;
  const auto downloaded = services.fetch(
      {update.url, update.download_limit, settings.package_max_bytes, settings.base_address},
      [&](std::span<const std::uint8_t> piece) {
        if (write_failure) {
          not_written += piece.size();
          return true;
        }
        if (auto appended = package->append(piece); !appended) {
          write_failure = appended.error();
          if (cause_of(write_failure->code) != InstallCause::no_space)
            return false;
          not_written += piece.size();
          return true;
        }
        verifier->add(piece);
        return true;
      });
  if (write_failure) {
    InstallError error(cause_of(write_failure->code), write_failure->text);
    error.needed_bytes = not_written;
    return refuse_install(services, error);
  }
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
  if (auto installed = target.installer.install(*package, quitting); !installed) {
    end_update(std::move(*hold));
    return refuse_install(services, installed.error());
  }
  // Restart or quit, decided once: a quit that began during the install ends the process with
  // the new program in place (it waits for the hold to be released), and a quit that begins
  // after this does nothing, so that the restart is never cut short nor the quit overridden.
  if (!begin_restart(*target.server)) {
    end_update(std::move(*hold));
    return {};
  }
  target.restarter.restart();
  return {};
}

}  // namespace ov::updates
