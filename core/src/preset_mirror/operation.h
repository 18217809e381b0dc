// One edit from the settings window's preset editor, as the page sends it in the "operation"
// argument of `edit_preset`, and its form in the message to the phone.
//
// Reading is strict by type and lenient by key, like the phone's records: integers at their
// fixed unsigned widths, null and absent alike for the optional fields, unknown keys ignored,
// and a key given twice refused. The record may also come as an array of its fourteen values
// in field order. Whether an operation may go to the phone (kinds, lengths, picture, action,
// revision) is the relay's question (edit_relay.h), not the reader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "preset_mirror/records.h"

namespace ov::preset_mirror {

// A preset's new name, description and glyph, sent with "save".
struct PresetDetailsChange {
  std::string name;
  std::string description;
  std::string glyph;
  friend bool operator==(const PresetDetailsChange&, const PresetDetailsChange&) = default;
};

// The fields in the order of the array form.
struct Operation {
  std::string kind;
  std::uint64_t request = 0;   // echoed as the snapshot's "response"; 0 for live updates
  std::uint64_t revision = 0;  // the document revision the page edited
  std::optional<std::string> widget_id;
  std::optional<std::uint32_t> col;
  std::optional<std::uint32_t> row;
  std::optional<std::uint32_t> cols;
  std::optional<std::uint32_t> rows;
  std::optional<std::string> widget_type;
  std::optional<std::string> field;
  std::optional<std::string> value;
  std::optional<std::string> picture;  // a data address
  std::optional<PresetDetailsChange> details;
  std::optional<KeyAction> action;
  friend bool operator==(const Operation&, const Operation&) = default;
};

// Reads an operation from a parsed value. The value must come from a parser that refused
// repeated keys inside it (read_operation_text does; so does the command dispatcher): a tree
// cannot show them any more. The error is the complaint the page's rejection carries.
Result<Operation> read_operation(const nlohmann::json& value);
// Parses and reads; a key given twice anywhere inside is refused.
Result<Operation> read_operation_text(std::string_view text);

Result<PresetDetailsChange> read_preset_details(const nlohmann::json& value);
// An object tagged by "kind" (anywhere among its keys), or an array of the kind and the
// variant's fields in order.
Result<KeyAction> read_operation_action(const nlohmann::json& value);

// {"kind":"preset","target":...}, {"kind":"macro","target":...} or
// {"kind":"description","text":...,"title":...}.
nlohmann::json key_action_json(const KeyAction& action);
nlohmann::json details_json(const PresetDetailsChange& details);
// The fourteen fields as the phone receives them, absent ones as null, without "generation".
nlohmann::json operation_json(const Operation& operation);

}  // namespace ov::preset_mirror
