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
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ov::json {

enum class JsonFault {
  syntax,         // not JSON, invalid UTF-8, or text after the value
  too_deep,       // more than max_depth arrays or objects nested in one another
  duplicate_key,  // an object names the same key twice (only when duplicates are refused)
};

struct JsonError {
  JsonFault fault = JsonFault::syntax;
  std::string key;      // the repeated key, for duplicate_key
  std::string message;  // a sentence for logs and tests
};

struct StrictOptions {
  std::size_t max_depth = 127;
  bool refuse_duplicate_keys = true;
};

// Parses one JSON value. With refuse_duplicate_keys off, a repeated key keeps its last value.
Result<nlohmann::json, JsonError> read_strict(std::string_view text, StrictOptions options = {});

}  // namespace ov::json
