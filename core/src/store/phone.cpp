/*
 * Turns the list of phones into JSON text and back. Writing builds each object in a fixed key
 * order; reading parses strictly, checks the top level and then goes phone by phone, giving back
 * either the whole list or the first fault found. The helpers return errors as values, which each
 * caller passes straight up, so a half-read phone never leaves the reader.
 */
#include "store/phone.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"

namespace ov {
namespace {

using nlohmann::json;

// Words for the type found, used in error texts. Numbers and booleans are quoted with their value,
// but a string is only called a string, so a token found in the wrong field is not repeated in the
// text.
std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Failure<Error> invalid_type(const json& v, std::string_view expected, std::string_view key) {
  return fail("invalid type: " + kind_of(v) + ", expected " + std::string(expected) + " at `" +
              std::string(key) + "`");
}

Failure<Error> missing(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

Result<std::string> required_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end())
    return missing(key);
  if (!it->is_string())
    return invalid_type(*it, "a string", key);
  return it->get<std::string>();
}

Result<std::uint64_t> required_u64(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end())
    return missing(key);
  // Tested first because is_number_integer() is also true for unsigned values; what is left for
  // the next branch is a signed one. So -1 gives "invalid value: integer `-1`, expected u64 at
  // `paired_at`", while 1.0 falls through to the invalid type text.
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    return fail("invalid value: " + kind_of(*it) + ", expected u64 at `" + key + "`");
  }
  return invalid_type(*it, "u64", key);
}

// Checks the fields in the order below and stops at the first fault: a phone holding only an id
// reports `name`, though model and token are missing too. Keys that are not asked for are ignored.
Result<Phone> read_phone(const json& v) {
  if (!v.is_object()) {
    return fail("invalid type: " + kind_of(v) + ", expected struct Phone");
  }
  Phone p;
  auto id = required_string(v, "id");
  if (!id)
    return id.error();
  p.id = std::move(*id);
  auto name = required_string(v, "name");
  if (!name)
    return name.error();
  p.name = std::move(*name);
  auto model = required_string(v, "model");
  if (!model)
    return model.error();
  p.model = std::move(*model);
  auto token = required_string(v, "token");
  if (!token)
    return token.error();
  p.token = std::move(*token);
  auto paired_at = required_u64(v, "paired_at");
  if (!paired_at)
    return paired_at.error();
  p.paired_at = *paired_at;
  auto last_seen = required_u64(v, "last_seen");
  if (!last_seen)
    return last_seen.error();
  p.last_seen = *last_seen;

  // The Bluetooth keys came later: files written before them lack them.
  if (auto it = v.find("bt_name"); it != v.end()) {
    if (!it->is_string())
      return invalid_type(*it, "a string", "bt_name");
    p.bt_name = it->get<std::string>();
  }
  // The writer puts null for an unset value, so null must read back as unset. The other two
  // Bluetooth keys may be absent but not null.
  if (auto it = v.find("bt_bonded"); it != v.end() && !it->is_null()) {
    if (!it->is_boolean())
      return invalid_type(*it, "a boolean", "bt_bonded");
    p.bt_bonded = it->get<bool>();
  }
  if (auto it = v.find("bt_tells_link"); it != v.end()) {
    if (!it->is_boolean())
      return invalid_type(*it, "a boolean", "bt_tells_link");
    p.bt_tells_link = it->get<bool>();
  }
  return p;
}

}  // namespace

std::string write_phones_file(std::span<const Phone> phones) {
  // Made an array up front: a default value is null, and an empty list would then be written as
  // null, which the reader refuses.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Phone& p : phones) {
    nlohmann::ordered_json o;
    o["id"] = p.id;
    o["name"] = p.name;
    o["model"] = p.model;
    o["token"] = p.token;
    o["paired_at"] = p.paired_at;
    o["last_seen"] = p.last_seen;
    o["bt_name"] = p.bt_name;
    o["bt_bonded"] = p.bt_bonded ? nlohmann::ordered_json(*p.bt_bonded) : nullptr;
    o["bt_tells_link"] = p.bt_tells_link;
    list.push_back(std::move(o));
  }
  nlohmann::ordered_json file;
  file["phones"] = std::move(list);
  // Texts reach here from the strict reader and are valid UTF-8; `replace` only keeps a stray
  // invalid byte from throwing.
  return file.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<Phone>> read_phones_file(std::string_view text) {
  // A repeated key refuses the file only where it is read: "phones" itself and a phone's own
  // fields. Unknown keys are skipped with whatever their values hold.
  static constexpr std::string_view kPhoneFields[] = {
      "id", "name", "model", "token", "paired_at", "last_seen", "bt_name", "bt_bonded",
      "bt_tells_link"};
  // Answers whether `key`, met in the object at `path`, is one the reader uses. A phone's own
  // fields have a path of two steps, "phones" and a list position, which has no name and so tests
  // false. A key inside a phone's "extra" is a step deeper and may repeat.
  auto key_is_read = [](const ov::json::JsonPath& path, std::string_view key) {
    if (path.empty())
      return key == "phones";
    return path.size() == 2 && path[0] == "phones" && !path[1] &&
           std::find(std::begin(kPhoneFields), std::end(kPhoneFields), key) !=
               std::end(kPhoneFields);
  };
  auto doc = ov::json::read_strict(
      text, {.max_depth = 127, .refuse_duplicate_keys = true, .key_is_read = key_is_read});
  if (!doc) {
    if (doc.error().fault == ov::json::JsonFault::duplicate_key) {
      return fail("duplicate field `" + doc.error().key + "`");
    }
    return fail(doc.error().message);
  }
  if (!doc->is_object()) {
    return fail("invalid type: " + kind_of(*doc) + ", expected struct PhonesFile");
  }
  auto it = doc->find("phones");
  if (it == doc->end()) {
    return missing("phones");
  }
  if (!it->is_array()) {
    return invalid_type(*it, "a sequence", "phones");
  }
  std::vector<Phone> phones;
  phones.reserve(it->size());
  for (const auto& v : *it) {
    // One faulty phone refuses the whole file, so the caller never gets a shortened list.
    auto p = read_phone(v);
    if (!p)
      return p.error();
    phones.push_back(std::move(*p));
  }
  return phones;
}

// Hands back a copy, which stays valid when the list changes.
std::optional<Phone> find_phone(std::span<const Phone> phones, std::string_view id) {
  for (const Phone& p : phones) {
    if (p.id == id) {
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace ov
