// A pull reader over one JSON text, for reading the phone's preset records straight into their
// structs without building a value tree first.
//
// Nothing here recurses on the input: skip_value() and read_value() walk nested arrays and
// objects with a heap-held stack, so a hostile nesting depth costs memory bounded by the input
// size and never the call stack. Every call returns false once the text has failed; the first
// complaint stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::preset_mirror {

// Arrays and objects that are read (records, lists, kept values) may nest this deep, the
// outermost one counting as the first. Skipped values have no limit.
inline constexpr int kMaxDepth = 127;

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Records the first complaint; always returns false.
  bool fail(std::string message);

  // Skips white space and tells the next byte, or '\0' at the end of the text.
  char peek();
  // Skips white space; consumes c if it is next.
  bool consume(char c);
  bool expect(char c);
  // Skips white space; true when the text is used up.
  bool at_end();
  // Skips white space; consumes the literal null if it is next.
  bool take_null();

  bool read_string(std::string& out);
  // Reads an object key; the view stays valid until the next call on this cursor.
  bool read_key(std::string_view& key);
  bool read_bool(bool& out);
  // A JSON integer from 0 to max; a sign, a fraction or an exponent is refused.
  bool read_unsigned(std::uint64_t max, std::uint64_t& out);
  // Any JSON value, validated and dropped.
  bool skip_value();
  // Any JSON value kept as a tree. level is the nesting level its outermost array or object
  // would take; a repeated key inside keeps its last value.
  bool read_value(int level, nlohmann::json& out);

  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

  // Opening an array or object at this level; false (and failed) past kMaxDepth.
  bool check_level(int level);

 private:
  void skip_ws();
  bool scan_string(std::string* out);
  bool scan_number();
  bool scan_literal(std::string_view word);
  bool scan_scalar();
  bool read_scalar(nlohmann::json& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_scratch_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace ov::preset_mirror
