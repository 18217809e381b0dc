// The strict JSON reader for everything that arrives from outside (phone frames, preset
// snapshots, saved files).
//
// On top of RFC 8259 it enforces what the link needs: at most `max_depth` arrays or objects
// nested in one another (counted while parsing, so deep input never reaches the stack), strings
// of valid UTF-8, only space, tab, LF and CR after the value, and repeated object keys reported.
// Integers stay apart from numbers with a fraction or exponent: "1" is an integer, "1.0" and
// "1e0" are not (nlohmann's is_number_integer() / is_number_float()).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "json/syntax_fault.h"

namespace ov::json {

enum class JsonFault {
  syntax,         // not JSON, invalid UTF-8, or text after the value
  too_deep,       // more than max_depth arrays or objects nested in one another
  duplicate_key,  // an object names the same key twice (only when duplicates are refused)
};

struct JsonError {
  JsonFault fault = JsonFault::syntax;
  std::string key;      // the repeated key, for duplicate_key
  SyntaxFault syntax;   // for syntax: where the text stops being JSON, and why
  std::string message;  // a sentence for logs and tests, built from the above
};

// Where a value sits: the keys of the objects around it from the outside in, none for an
// element of an array.
using JsonPath = std::vector<std::optional<std::string>>;

struct StrictOptions {
  std::size_t max_depth = 127;
  bool refuse_duplicate_keys = true;
  // With duplicates refused: which keys the caller reads, given the path of the object that
  // holds them. A key it does not read is skipped with its value, and may come twice, like any
  // key inside such a value. Empty: every key counts.
  std::function<bool(const JsonPath& path, std::string_view key)> key_is_read;
};

// Parses one JSON value. With refuse_duplicate_keys off, a repeated key keeps its last value.
Result<nlohmann::json, JsonError> read_strict(std::string_view text, StrictOptions options = {});

}  // namespace ov::json
