/*
 * Takes a check through a fixed order: key present, lock free, settings usable, manifest fetched
 * and read, version newer, package address and protocol acceptable. The lock is held from the
 * second step until the result is stored, so the request runs under it. A refusal returns before
 * set_pending and leaves an earlier pending update in place.
 */
#include "updates/update_check.h"

#include <mutex>
#include <optional>

#include "updates/manifest.h"
#include "updates/minisign_format.h"

namespace ov::updates {
namespace {

// The manifest address is built from the base address, which must name an https host.
bool usable_base_address(std::string_view base) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kFolder = "/dl/desktop/";
  return base.starts_with(kScheme) && base.ends_with(kFolder) &&
         base.size() > kScheme.size() + kFolder.size() &&
         base.substr(kScheme.size(), base.size() - kScheme.size() - kFolder.size())
                 .find_first_of("/?#@ ") == std::string_view::npos;
}

}  // namespace

Result<std::unique_lock<std::mutex>> try_pending_lock(Updates& updates,
                                                     const UpdateServices& services) {
  if (!services.settings.carries_key())
    return services.refuse("error.update.unavailable");
  // Does not wait: a caller that comes second is told at once.
  std::unique_lock lock(updates.mutex, std::try_to_lock);
  if (!lock.owns_lock())
    return services.refuse("error.update.busy");
  return lock;
}

Status check_for_update(Updates& updates, const UpdateServices& services) {
  const auto& settings = services.settings;
  auto locked = try_pending_lock(updates, services);
  if (!locked)
    return locked.error();
  auto& lock = *locked;

  const auto running = parse_version(settings.running_version);
  if (!running || !read_public_key(settings.key) || !usable_base_address(settings.base_address))
    return services.refuse("error.update.configure");

  const auto text = fetch_text(
      services.fetch, {settings.manifest_address(), settings.check_limit, settings.manifest_max_bytes});
  if (!text)
    return services.refuse("error.update.check");
  const auto manifest = read_manifest(*text, settings.platform_key, kUpdateProtocol);
  if (!manifest)
    return services.refuse("error.update.check");

  const auto& offered = manifest->offered;
  // An equal version counts as nothing new. This comes before the protocol test, so such a
  // manifest clears the pending update whatever its protocol.
  if (compare_versions(offered.version, *running) <= 0) {
    updates.set_pending(std::nullopt);
    lock.unlock();
    services.emit_update_changed();
    return {};
  }
  if (!in_update_folder(offered.url, settings.base_address) || !manifest->protocol_matches)
    return services.refuse("error.update.mismatch");

  updates.set_pending(PendingUpdate{offered.version.text, offered.url, offered.signature,
                                    offered.notes, offered.pub_date, settings.download_limit});
  // Released before the event, so that a listener who starts a check or an install right away is
  // not refused as busy.
  lock.unlock();
  services.emit_update_changed();
  return {};
}

}  // namespace ov::updates
