// The settings window's forms of the mirrored records: JSON text with the keys of every object
// in ascending byte order, no spaces, and null for what the phone's record holds as none.
//
// The text is written straight from the records, without a value tree in between: a snapshot
// can be 2 MiB, and it is written while the server's state lock holds up the phone sessions.
// The values the phone's records only hand on ("fills", "preset_settings", "feedback", the
// editor catalog) are copied from the text the phone wrote, with its white space left out.
#pragma once

#include <optional>
#include <string>

#include "preset_mirror/mirror_state.h"
#include "preset_mirror/records.h"

namespace ov::preset_mirror {

// The interaction the window may show with this snapshot: the stored one, only while the
// snapshot has a document of the same revision.
[[nodiscard]] const Interaction* shown_interaction(const Snapshot& snapshot,
                                                   const std::optional<Interaction>& interaction);

// The snapshot record (without the editor catalog, which the window asks for on its own).
[[nodiscard]] std::string snapshot_record_json(const Snapshot& snapshot,
                                               const Interaction* interaction);
[[nodiscard]] std::string interaction_record_json(const Interaction& interaction);
// A kept value as the phone sent it, without white space.
[[nodiscard]] std::string kept_json_text(const KeptJson& value);

// The three records of one mirror; none where the window is to read null.
[[nodiscard]] std::optional<std::string> mirror_snapshot_json(const MirrorState& mirror);
[[nodiscard]] std::optional<std::string> mirror_interaction_json(const MirrorState& mirror);
// Only while this session is watched.
[[nodiscard]] std::optional<std::string> mirror_editor_catalog_json(const MirrorState& mirror);

}  // namespace ov::preset_mirror
