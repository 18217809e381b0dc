// The checks an edit operation from the settings window passes before it is queued to the
// phone, and the queuing itself.
//
// The desktop never edits presets: it relays the window's operation, and the phone answers
// with a new snapshot. What the relay checks is what the desktop mirrors: the watch's mode for
// the kind, the document revision the window edited, fixed limits on texts, picture and
// action, and the size of the message. A refusal is only the answer false; nothing is sent.
//
// Ids, types, targets and pictures count UTF-8 bytes; texts people read (titles, names,
// descriptions) count UTF-16 units, a character above U+FFFF counting two.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "preset_mirror/mirror_state.h"
#include "preset_mirror/operation.h"

namespace ov::preset_mirror {

inline constexpr std::size_t kMaxWidgetIdBytes = 256;
inline constexpr std::size_t kMaxOperationTextBytes = 320;  // widget_type, field, value
inline constexpr std::size_t kMaxLibraryIdBytes = 256;
inline constexpr std::size_t kMaxPictureBytes = 48'000;
inline constexpr std::size_t kMaxPresetTargetBytes = 256;
inline constexpr std::size_t kMaxMacroTargetBytes = 96;
inline constexpr std::size_t kMaxActionTitleUnits = 80;
inline constexpr std::size_t kMaxActionTextUnits = 600;
inline constexpr std::size_t kMaxDetailsNameUnits = 80;
inline constexpr std::size_t kMaxDetailsDescriptionUnits = 320;
inline constexpr std::size_t kMaxDetailsGlyphBytes = 80;
// Both below the 65,535-byte payload of a frame.
inline constexpr std::size_t kMaxMessageWithPicture = 49'152;
inline constexpr std::size_t kMaxMessageWithAction = 6'144;

// UTF-16 code units of valid UTF-8 text.
[[nodiscard]] std::size_t utf16_units(std::string_view utf8);

// `id` is one of the library's ids; an id longer than 256 bytes never is.
[[nodiscard]] bool library_contains(std::span<const PresetSummary> library, std::string_view id);

// "data:image/png;base64,", "data:image/webp;base64," or "data:image/jpeg;base64," followed by
// at least one base64 character and nothing else; at most 48,000 bytes in all.
[[nodiscard]] bool is_valid_picture_data_url(std::string_view picture);

// A picture goes only with "update_key" of the field "picture".
[[nodiscard]] bool check_key_picture(const Operation& operation);
// An action goes with "update_key" of the field "action", or with "add" of a "KEY" that the
// action palette offers with that action's kind; its targets and texts within their limits.
[[nodiscard]] bool check_key_action(const Operation& operation, const Snapshot& snapshot);
// Details go only with "save", within their limits.
[[nodiscard]] bool check_preset_details(const Operation& operation);

// Whether {"operation": object} is at most `limit` bytes as sent.
[[nodiscard]] bool operation_fits(const nlohmann::json& object, std::size_t limit);

// Checks `operation` against the mirror's snapshot and watch and queues it with the watch's
// generation. True when it was queued; false when refused or the queue is full or closed.
// The caller holds the server's state lock (under which the mirror's watch is kept).
[[nodiscard]] bool relay_operation(MirrorState& mirror, const Operation& operation);

}  // namespace ov::preset_mirror
