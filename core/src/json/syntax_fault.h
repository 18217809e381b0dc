// Where and why a text stops being JSON, in this program's own words.
//
// The strict reader leaves the parsing to nlohmann; when that refuses a text, this walks the
// text once more to find the first byte that breaks RFC 8259 (plus the strict reader's rules:
// valid UTF-8, no lone surrogate, numbers within the range of a double) and names the fault.
// The sentences are built here from the fault and never from the library's messages, so an
// update of the library changes no text the program shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::json {

enum class SyntaxReason {
  unexpected_end,         // the text ends inside a value
  missing_closing_quote,  // the text ends inside a string
  unexpected_character,   // a byte where no value, separator or bracket may stand
  text_after_value,       // something other than white space after the value
  invalid_literal,        // a word that is not true, false or null
  invalid_number,         // a number that breaks the grammar ("01", "1.", "-")
  number_out_of_range,    // a number beyond the range of a double ("1e999")
  control_character,      // an unescaped control character inside a string
  invalid_escape,         // a backslash not followed by one of the escapes of JSON
  lone_surrogate,         // a UTF-16 surrogate without its other half
  ill_formed_utf8,        // bytes that are not UTF-8
};

struct SyntaxFault {
  std::size_t position = 0;  // the offset of the first byte at fault, from 0
  SyntaxReason reason = SyntaxReason::unexpected_character;
  // The character at fault: the unexpected byte, the control character, the surrogate.
  std::uint32_t code = 0;
  std::string number;  // for number_out_of_range, the number as written (at most 40 bytes)
};

// The first fault of `text`; none when the text is one valid JSON value between white space.
// Nesting is followed without recursion and without a limit (the reader counts depth itself).
std::optional<SyntaxFault> find_syntax_fault(std::string_view text);

// The fault as a sentence without its place: "invalid string: lone surrogate U+D800".
std::string syntax_reason_text(const SyntaxFault& fault);

}  // namespace ov::json
