/*
 * Runs the unpair command in a fixed order: the unpairing must succeed before the list is read
 * again and the page is told.
 */
#include "bluetooth/bt_unpair.h"

#include "bluetooth/bt_claims.h"
#include "report/breadcrumbs.h"

namespace ov {

Result<bool> read_bt_link_state() {
  return fail(std::string(kNotOnThisSystem));
}

Status unpair_bt_device(std::string_view, std::span<const std::string>) {
  return fail(std::string(kNotOnThisSystem));
}

Status bt_unpair(std::string_view id, BtUnpairEnv& env) {
  push_breadcrumb("bt:unpair");
  const std::vector<Phone> phones = env.saved_phones ? env.saved_phones() : std::vector<Phone>{};
  const std::vector<std::string> names = linked_bt_names(phones);
  if (auto unpaired = env.unpair(id, names); !unpaired)
    return unpaired;
  // A failed refresh is not an error: the unpairing is already done, so the old list stays and the
  // event still goes out.
  if (auto devices = refresh_bt_devices(env.source, names))
    env.cache.replace(std::move(*devices));
  if (env.emit_changed)
    env.emit_changed();
  return {};
}

}  // namespace ov
