// What the settings window's preset editor asks of the server: the records of one phone's
// mirror, and the relay of its edit operations to that phone.
//
// Each call holds the state lock for the whole of it, so that a record shows one state of the
// mirror; the phone sessions wait for the lock meanwhile. A phone id that has no ready session
// with a mirror gets none (the window reads null) or a refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "preset_mirror/operation.h"
#include "server/server.h"

namespace ov {

// The snapshot record; none without a stored snapshot.
[[nodiscard]] std::optional<std::string> preset_snapshot_json(Server& server,
                                                              std::string_view phone_id);
// The interaction record; none unless it belongs to the stored document's revision.
[[nodiscard]] std::optional<std::string> preset_interaction_json(Server& server,
                                                                 std::string_view phone_id);
// The editor catalog as the phone sent it; none while the phone is not watched or none came.
[[nodiscard]] std::optional<std::string> preset_editor_catalog_json(Server& server,
                                                                    std::string_view phone_id);

// True when the operation passed the mirror's checks and was queued for the phone's session.
[[nodiscard]] bool relay_preset_operation(Server& server, std::string_view phone_id,
                                          const preset_mirror::Operation& operation);

}  // namespace ov
