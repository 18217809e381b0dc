// A page's call as it crosses the channel, read alike by every shell.
//
// The call is the JSON text {"cmd": "<name>", "args": "<the argument object as JSON text>"}:
// the arguments travel as the page's own text and reach the program as written, so that the
// program's decoder sees them exactly as the page sent them (a key given twice included), and
// the real shell and the fake hand on the same text. Every call is bounded before anything
// parses it: its size first, then the nesting of its arguments, which the strict reader counts
// without recursion. A call refused here is answered with a text that names what is wrong and
// never reaches the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::shell {

// Far above any call the pages make (the largest, a preset edit, is a few kilobytes).
inline constexpr std::size_t kMaxCallBytes = std::size_t{4} << 20;
// The argument object is the first level; a preset operation record, which its reader lets
// nest 127 levels, fits inside it.
inline constexpr std::size_t kMaxArgsDepth = 128;

struct PageMessage {
  std::string name;
  std::string args_json;  // the page's text, checked by check_call_args
};

// Whether a call may carry `args_json` as its arguments: at most kMaxCallBytes, strict JSON
// (valid UTF-8, no lone surrogates, numbers within the range of a double), an object nested at
// most kMaxArgsDepth levels. A key given twice is left for the program to judge.
Status check_call_args(std::string_view args_json);

// Reads the channel's text; arguments left out are "{}".
Result<PageMessage> read_page_message(std::string_view text);

// The refusals a shell gives before it has the call's text: a call that is not a text at all,
// and one larger than kMaxCallBytes.
std::string call_shape_text();
std::string call_too_large_text();

// A page's text is a JavaScript string, which may hold a lone surrogate that UTF-8 cannot
// carry: a shell whose copy of the text in UTF-8 comes out shorter than the string (in UTF-16
// units, utf16_length) refuses the call with lone_surrogate_text, naming the unit found at
// `index` (counted in UTF-16 units from 0) instead of judging the cut text.
std::size_t utf16_length(std::string_view utf8);
std::string lone_surrogate_text(std::uint32_t unit, std::size_t index);

}  // namespace ov::shell
