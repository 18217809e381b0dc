/*
 * Answers the preset editor from one phone's mirror. The four public functions go through
 * with_mirror, which looks the phone up under the state lock and runs the given lambda on its
 * mirror, or returns the caller's own value for a missing one. Records leave as owned strings, so
 * they stay valid after the lock is gone.
 */
#include "server/preset_window.h"

#include "preset_mirror/edit_relay.h"
#include "preset_mirror/window_records.h"

namespace ov {
namespace {

// Runs `use` on the phone's mirror under the state lock; `missing` when there is none.
template <class Use, class T>
T with_mirror(Server& server, std::string_view phone_id, T missing, Use use) {
  // Held until `use` has returned. `use` must not keep the mirror reference, nor call anything
  // that takes the state lock, because std::mutex is not recursive.
  auto state = server.lock_state();
  auto it = state->sessions.find(std::string(phone_id));
  if (it == state->sessions.end() || !it->second.ready || !it->second.mirror)
    return missing;
  return use(*it->second.mirror);
}

}  // namespace

std::optional<std::string> preset_snapshot_json(Server& server, std::string_view phone_id) {
  return with_mirror(server, phone_id, std::optional<std::string>(),
                     [](const preset_mirror::MirrorState& mirror) {
                       return preset_mirror::mirror_snapshot_json(mirror);
                     });
}

std::optional<std::string> preset_interaction_json(Server& server, std::string_view phone_id) {
  return with_mirror(server, phone_id, std::optional<std::string>(),
                     [](const preset_mirror::MirrorState& mirror) {
                       return preset_mirror::mirror_interaction_json(mirror);
                     });
}

std::optional<std::string> preset_editor_catalog_json(Server& server, std::string_view phone_id) {
  return with_mirror(server, phone_id, std::optional<std::string>(),
                     [](const preset_mirror::MirrorState& mirror) {
                       return preset_mirror::mirror_editor_catalog_json(mirror);
                     });
}

bool relay_preset_operation(Server& server, std::string_view phone_id,
                            const preset_mirror::Operation& operation) {
  // False covers both a phone without a ready mirror and an operation the mirror refused.
  return with_mirror(server, phone_id, false, [&](preset_mirror::MirrorState& mirror) {
    return preset_mirror::relay_operation(mirror, operation);
  });
}

}  // namespace ov
