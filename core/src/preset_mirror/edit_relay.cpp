/*
 * Decides whether one edit operation may go to the phone and, if so, queues it. relay_operation is
 * the way in: it asks mode_allows first, then bounds the plain texts, hands a picture, an action
 * or details to the check for that part, and compares revisions. Only an operation that passes all
 * of this is turned into JSON, given the watch's generation and, with a picture or an action,
 * measured as a message. The code keeps no state of its own, and nothing is queued before the last
 * statement.
 */
#include "preset_mirror/edit_relay.h"

#include <algorithm>
#include <array>

namespace ov::preset_mirror {
namespace {

// Every kind the editing mode relays; "activate" is the previewing mode's only one.
constexpr std::array<std::string_view, 17> kEditingKinds = {
    "add",    "save",    "undo",      "redo",       "copy",          "reset",
    "hover",  "cancel",  "delete",    "select",     "preview",       "transform",
    "update_key", "trackpad_tool", "rotate_widget", "update_volume", "duplicate_widget"};

bool at_most(const std::optional<std::string>& text, std::size_t bytes) {
  return !text || text->size() <= bytes;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/' || c == '=';
}

// ASCII only: a byte of a multi-byte character is refused, so an accepted target has as many
// characters as bytes.
bool is_macro_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

bool action_within_limits(const KeyAction& action) {
  if (const auto* preset = std::get_if<KeyAction::Preset>(&action.value))
    return !preset->target.empty() && preset->target.size() <= kMaxPresetTargetBytes;
  if (const auto* macro = std::get_if<KeyAction::Macro>(&action.value)) {
    return !macro->target.empty() && macro->target.size() <= kMaxMacroTargetBytes &&
           std::all_of(macro->target.begin(), macro->target.end(), is_macro_id_char);
  }
  // Reached when the action is neither of the two above. std::get throws if the variant holds yet
  // another alternative, so a new one needs its own branch before this line.
  const auto& description = std::get<KeyAction::Description>(action.value);
  return utf16_units(description.title) <= kMaxActionTitleUnits &&
         utf16_units(description.text) <= kMaxActionTextUnits;
}

bool mode_allows(const Operation& op, const WatchState& watch, const Snapshot& snapshot) {
  if (op.kind == "activate") {
    return watch.preview_id && snapshot.browse_supported && op.value &&
           library_contains(snapshot.library, *op.value);
  }
  return watch.preset_id &&
         std::find(kEditingKinds.begin(), kEditingKinds.end(), op.kind) != kEditingKinds.end();
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80)
      ++units;  // a character starts here
    // Continuation bytes are at most 0xBF, so only a lead byte gets here: of F0 9F 98 80, the F0
    // counts two and the rest nothing.
    if (byte >= 0xF0)
      ++units;  // a four-byte character lies above U+FFFF: a surrogate pair
  }
  return units;
}

bool library_contains(std::span<const PresetSummary> library, std::string_view id) {
  if (id.size() > kMaxLibraryIdBytes)
    return false;
  return std::any_of(library.begin(), library.end(),
                     [&](const PresetSummary& preset) { return preset.id == id; });
}

bool is_valid_picture_data_url(std::string_view picture) {
  if (picture.size() > kMaxPictureBytes)
    return false;
  const auto comma = picture.find(',');
  if (comma == std::string_view::npos)
    return false;
  const auto prefix = picture.substr(0, comma);
  if (prefix != "data:image/png;base64" && prefix != "data:image/webp;base64" &&
      prefix != "data:image/jpeg;base64")
    return false;
  const auto data = picture.substr(comma + 1);
  return !data.empty() && std::all_of(data.begin(), data.end(), is_base64_char);
}

bool check_key_picture(const Operation& op) {
  return op.picture && op.kind == "update_key" && op.field == "picture" &&
         is_valid_picture_data_url(*op.picture);
}

bool check_key_action(const Operation& op, const Snapshot& snapshot) {
  if (!op.action)
    return false;
  // An absent widget_type equals no string, so an "add" without one is refused. "update_key" does
  // not consult the palette.
  if (op.kind == "add") {
    const auto kind = key_action_kind(*op.action);
    const bool offered = op.widget_type == "KEY" &&
                         std::any_of(snapshot.action_palette.begin(), snapshot.action_palette.end(),
                                     [&](const PaletteItem& item) {
                                       return item.type == "KEY" && item.action == kind;
                                     });
    if (!offered)
      return false;
  } else if (op.kind != "update_key" || op.field != "action") {
    return false;
  }
  return action_within_limits(*op.action);
}

bool check_preset_details(const Operation& op) {
  return op.details && op.kind == "save" &&
         utf16_units(op.details->name) <= kMaxDetailsNameUnits &&
         utf16_units(op.details->description) <= kMaxDetailsDescriptionUnits &&
         op.details->glyph.size() <= kMaxDetailsGlyphBytes;
}

bool operation_fits(const nlohmann::json& object, std::size_t limit) {
  // The wrapper adds 14 bytes to the object's own text, and dump writes a control character such
  // as 0x01 as six bytes, so the message can be much longer than its fields.
  return nlohmann::json{{"operation", object}}.dump().size() <= limit;
}

bool relay_operation(MirrorState& mirror, const Operation& op) {
  const auto& snapshot = mirror.snapshot();
  if (!snapshot)
    return false;
  const WatchState& watch = mirror.watch();
  if (!mode_allows(op, watch, *snapshot))
    return false;
  if (!at_most(op.widget_id, kMaxWidgetIdBytes) ||
      !at_most(op.widget_type, kMaxOperationTextBytes) ||
      !at_most(op.field, kMaxOperationTextBytes) || !at_most(op.value, kMaxOperationTextBytes))
    return false;
  if (op.picture && !check_key_picture(op))
    return false;
  if (op.action && !check_key_action(op, *snapshot))
    return false;
  if (op.details && !check_preset_details(op))
    return false;
  // Holds for "activate" too: without a document, or with another revision than the window's,
  // nothing is queued.
  if (!snapshot->document || snapshot->document->revision != op.revision)
    return false;

  nlohmann::json object = operation_json(op);
  object["generation"] = watch.generation;
  // At most one of the two is present here: a picture needs the field "picture" on "update_key",
  // where an action needs the field "action". The generation is already in the object, so it
  // counts towards the size.
  if (op.picture || op.action) {
    if (!operation_fits(object, op.picture ? kMaxMessageWithPicture : kMaxMessageWithAction))
      return false;
  }
  return mirror.operations().try_send(std::move(object));
}

}  // namespace ov::preset_mirror
