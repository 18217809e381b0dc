// Reading the phone's preset records from JSON text.
//
// Strict by type, lenient by key: integers at their fixed unsigned widths, null only where a
// field is optional, a repeated known key or a missing required one fails the whole record, and
// keys a record does not know are skipped with their values at any depth. Arrays and objects
// that are read nest at most 127 levels (the outermost record counting as the first); only
// white space may follow the value. The readers never recurse on the input's nesting.
//
// The error text names what went wrong ("missing field `library`", "duplicate field `id`",
// "unknown variant `Preset`, expected one of `preset`, `macro`, `description`"); nothing shows
// it to a user.
#pragma once

#include <string_view>

#include "common/result.h"
#include "preset_mirror/records.h"

namespace ov::preset_mirror {

// One complete snapshot: the assembled text of the phone's snapshot chunks.
Result<Snapshot> read_snapshot(std::string_view text);

// An interaction update: a JSON object, or an array of its six values in field order.
Result<Interaction> read_interaction(std::string_view text);

// A key action on its own: an object whose "kind" ("preset", "macro" or "description") may
// stand anywhere beside the variant's fields.
Result<KeyAction> read_key_action(std::string_view text);

}  // namespace ov::preset_mirror
