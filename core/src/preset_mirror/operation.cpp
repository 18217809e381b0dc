/*
 * Turns JSON into an Operation and back, and answers bad input with an error message instead of a
 * partly filled record. read_operation_text() parses strictly and passes the tree to
 * read_operation(), which walks kFields; each entry sends its value to a small typed reader, and
 * the nested details and action have readers of their own. Records may come as objects, matched by
 * key, or as arrays, matched by position. operation_json() writes the object form.
 */
#include "preset_mirror/operation.h"

#include <array>
#include <limits>
#include <utility>

#include "json/strict_json.h"
#include "json/value_description.h"

namespace ov::preset_mirror {
namespace {

using Json = nlohmann::json;

Status invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + json::describe_value(value) + ", expected " +
              std::string(expected));
}

Status read_text(const Json& value, std::string& out) {
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

Status read_unsigned(const Json& value, std::uint64_t max, std::string_view width,
                     std::uint64_t& out) {
  // Tested first because is_number_integer() is true for unsigned values as well. What reaches the
  // second test is a signed number such as -1, reported as an invalid value; text or 1.5 falls
  // through to an invalid type. For u32, 4294967296 is one above the maximum and fails on its
  // size.
  if (value.is_number_unsigned()) {
    const auto got = value.get<std::uint64_t>();
    if (got > max)
      return fail("invalid value: " + json::describe_value(value) + ", expected " +
                  std::string(width));
    out = got;
    return {};
  }
  if (value.is_number_integer())
    return fail("invalid value: " + json::describe_value(value) + ", expected " +
                std::string(width));
  return invalid_type(value, width);
}

// Null empties the field. Any other value is read into a fresh T first, so `out` keeps what it had
// when the read fails.
template <class T>
Status read_optional(const Json& value, std::optional<T>& out,
                     Status (*read)(const Json&, T&)) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T got{};
  if (auto status = read(value, got); !status)
    return status;
  out = std::move(got);
  return {};
}

Status read_u32(const Json& value, std::uint32_t& out) {
  std::uint64_t got = 0;
  if (auto status = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32", got);
      !status)
    return status;
  // Loses nothing, as read_unsigned() has already held the value to the u32 maximum.
  out = static_cast<std::uint32_t>(got);
  return {};
}

Status read_u64(const Json& value, std::uint64_t& out) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

// A nested record read by its own reader.
template <class T, Result<T> (*Read)(const Json&)>
Status read_record(const Json& value, T& out) {
  // The reader is a template argument because read_optional() takes a plain function pointer,
  // which has no room to carry another function along.
  auto read = Read(value);
  if (!read)
    return read.error();
  out = std::move(read).value();
  return {};
}

// One field of Operation: its key and how its value is read into the record.
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer; the table's lambdas convert to it because they capture nothing.
  Status (*read)(const Json& value, Operation& out);
};

// The order of the entries is the order of the elements in the array form, so moving one changes
// what an array means. A new field also needs a larger array size, a new count in the length
// message of read_operation(), and a line in operation_json().
const std::array<Field, 14> kFields = {{
    {"kind", true, [](const Json& v, Operation& o) { return read_text(v, o.kind); }},
    {"request", true, [](const Json& v, Operation& o) { return read_u64(v, o.request); }},
    {"revision", true, [](const Json& v, Operation& o) { return read_u64(v, o.revision); }},
    {"widget_id", false, [](const Json& v, Operation& o) { return read_optional(v, o.widget_id, read_text); }},
    {"col", false, [](const Json& v, Operation& o) { return read_optional(v, o.col, read_u32); }},
    {"row", false, [](const Json& v, Operation& o) { return read_optional(v, o.row, read_u32); }},
    {"cols", false, [](const Json& v, Operation& o) { return read_optional(v, o.cols, read_u32); }},
    {"rows", false, [](const Json& v, Operation& o) { return read_optional(v, o.rows, read_u32); }},
    {"widget_type", false, [](const Json& v, Operation& o) { return read_optional(v, o.widget_type, read_text); }},
    {"field", false, [](const Json& v, Operation& o) { return read_optional(v, o.field, read_text); }},
    {"value", false, [](const Json& v, Operation& o) { return read_optional(v, o.value, read_text); }},
    {"picture", false, [](const Json& v, Operation& o) { return read_optional(v, o.picture, read_text); }},
    {"details", false, [](const Json& v, Operation& o) { return read_optional(v, o.details, read_record<PresetDetailsChange, read_preset_details>); }},
    {"action", false, [](const Json& v, Operation& o) { return read_optional(v, o.action, read_record<KeyAction, read_operation_action>); }},
}};

Status wrong_length(std::size_t got, std::string_view expected) {
  return fail("invalid length " + std::to_string(got) + ", expected " + std::string(expected));
}

}  // namespace

Result<Operation> read_operation(const Json& value) {
  Operation out;
  if (value.is_array()) {
    // An array has to give all the elements, with null for an optional one that is absent. Null
    // for a required field still fails, because those entries do not go through read_optional().
    if (value.size() != kFields.size())
      return wrong_length(value.size(), "struct Operation with 14 elements").error();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto status = kFields[i].read(value[i], out); !status)
        return status.error();
    }
    return out;
  }
  if (!value.is_object())
    return invalid_type(value, "struct Operation").error();
  // Looks up only the known keys, so an unknown key in the object is passed over without an error.
  // With several bad fields, the first in table order is the one reported.
  for (const auto& field : kFields) {
    auto it = value.find(field.key);
    if (it == value.end()) {
      if (field.required)
        return fail("missing field `" + std::string(field.key) + "`");
      continue;
    }
    if (auto status = field.read(*it, out); !status)
      return status.error();
  }
  return out;
}

Result<Operation> read_operation_text(std::string_view text) {
  auto parsed = json::read_strict(text);
  if (!parsed) {
    // A repeated key has to be caught while parsing: a finished tree holds one value per key, and
    // read_operation() could no longer tell.
    if (parsed.error().fault == json::JsonFault::duplicate_key)
      return fail("duplicate field `" + parsed.error().key + "`");
    return fail(parsed.error().message);
  }
  return read_operation(*parsed);
}

Result<PresetDetailsChange> read_preset_details(const Json& value) {
  PresetDetailsChange out;
  // Pairs each key with the member it fills, so the array and object forms share one list. The
  // order is the positional order of the array form.
  const std::array<std::pair<std::string_view, std::string*>, 3> fields = {
      {{"name", &out.name}, {"description", &out.description}, {"glyph", &out.glyph}}};
  if (value.is_array()) {
    if (value.size() != fields.size())
      return 
          wrong_length(value.size(), "struct PresetDetailsChange with 3 elements").error();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto status = read_text(value[i], *fields[i].second); !status)
        return status.error();
    }
    return out;
  }
  if (!value.is_object())
    return invalid_type(value, "struct PresetDetailsChange").error();
  for (const auto& [key, target] : fields) {
    auto it = value.find(key);
    if (it == value.end())
      return fail("missing field `" + std::string(key) + "`");
    if (auto status = read_text(*it, *target); !status)
      return status.error();
  }
  return out;
}

Result<KeyAction> read_operation_action(const Json& value) {
  constexpr std::string_view kExpected = "internally tagged enum KeyAction";
  if (!value.is_array() && !value.is_object())
    return invalid_type(value, kExpected).error();
  // The kind, then the variant's fields by name (object) or by position (array).
  auto field = [&](std::size_t index, std::string_view key) -> const Json* {
    // Index 0 is the kind, so the variant's fields begin at 1. ["description", "T", "X"] gives
    // title "T" and text "X".
    if (value.is_array())
      return index < value.size() ? &value[index] : nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const Json* kind_value = field(0, "kind");
  // For an array this happens only when it is empty, hence the fixed length 0 in the message.
  if (kind_value == nullptr)
    return fail(value.is_array() ? "invalid length 0, expected tuple variant" : "missing field `kind`");
  std::string kind;
  if (auto status = read_text(*kind_value, kind); !status)
    return status.error();

  // Names the variant's fields in positional order; their number also sets the array length
  // expected below.
  std::vector<std::string_view> names;
  if (kind == "preset" || kind == "macro")
    names = {"target"};
  else if (kind == "description")
    names = {"title", "text"};
  else
    return fail("unknown variant `" + kind +
                "`, expected one of `preset`, `macro`, `description`");
  // The size includes the kind, so ["preset"] has size 1 where 2 is needed and is reported as
  // length 0. The subtraction cannot wrap, because a kind was found at index 0.
  if (value.is_array() && value.size() != names.size() + 1)
    return wrong_length(value.size() - 1, "variant `" + kind + "` with " +
                                                        std::to_string(names.size()) +
                                                        (names.size() == 1 ? " field" : " fields"))
                         .error();
  std::vector<std::string> texts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Json* got = field(i + 1, names[i]);
    // Reached only for objects, as the length test has already made sure that an array has every
    // element.
    if (got == nullptr)
      return fail("missing field `" + std::string(names[i]) + "`");
    if (auto status = read_text(*got, texts[i]); !status)
      return status.error();
  }
  // texts has a second entry only for "description", so the branches must match the choice of
  // names above.
  KeyAction out;
  if (kind == "preset")
    out.value = KeyAction::Preset{std::move(texts[0])};
  else if (kind == "macro")
    out.value = KeyAction::Macro{std::move(texts[0])};
  else
    out.value = KeyAction::Description{std::move(texts[0]), std::move(texts[1])};
  return out;
}

Json key_action_json(const KeyAction& action) {
  // The double braces make an object: nlohmann turns a list of two-element lists that each begin
  // with a string into keys and values.
  Json out = {{"kind", key_action_kind(action)}};
  if (const auto* preset = std::get_if<KeyAction::Preset>(&action.value))
    out["target"] = preset->target;
  else if (const auto* macro = std::get_if<KeyAction::Macro>(&action.value))
    out["target"] = macro->target;
  else if (const auto* description = std::get_if<KeyAction::Description>(&action.value)) {
    out["title"] = description->title;
    out["text"] = description->text;
  }
  return out;
}

Json details_json(const PresetDetailsChange& details) {
  return {{"name", details.name}, {"description", details.description}, {"glyph", details.glyph}};
}

Json operation_json(const Operation& op) {
  // Both branches are spelled as Json so that the conditional has one type. details and action do
  // not go through here because they are built by their own functions.
  auto or_null = [](const auto& optional) -> Json {
    return optional ? Json(*optional) : Json(nullptr);
  };
  // Absent fields are written as null and not left out; read_optional() turns null back into an
  // empty field, so the result can be read again. Keys are matched by name, so their order here
  // has no effect on reading.
  return {
      {"kind", op.kind},
      {"request", op.request},
      {"revision", op.revision},
      {"widget_id", or_null(op.widget_id)},
      {"col", or_null(op.col)},
      {"row", or_null(op.row)},
      {"cols", or_null(op.cols)},
      {"rows", or_null(op.rows)},
      {"widget_type", or_null(op.widget_type)},
      {"field", or_null(op.field)},
      {"value", or_null(op.value)},
      {"picture", or_null(op.picture)},
      {"details", op.details ? details_json(*op.details) : Json(nullptr)},
      {"action", op.action ? key_action_json(*op.action) : Json(nullptr)},
  };
}

}  // namespace ov::preset_mirror
