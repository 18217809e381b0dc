#include "shell/page_message.h"

#include <cstdio>

#include "json/strict_json.h"

namespace ov::shell {
namespace {

// The reader's fault and where it is: "invalid string: ill-formed UTF-8 (byte 12)". Built
// from the reader's own fault, never from a parser's message, and never longer than a line:
// nothing of the megabytes a page may have sent is repeated.
std::string reader_reason(const json::JsonError& error) {
  return json::syntax_reason_text(error.syntax) + " (byte " + std::to_string(error.syntax.position) + ")";
}

}  // namespace

std::string call_shape_text() { return "a call needs a command name and an argument object"; }

std::string call_too_large_text() { return "a call may carry at most " + std::to_string(kMaxCallBytes >> 20) + " MiB"; }

Status check_call_args(std::string_view args_json) {
  if (args_json.size() > kMaxCallBytes) return fail(call_too_large_text());
  auto args = json::read_strict(args_json, {.max_depth = kMaxArgsDepth, .refuse_duplicate_keys = false});
  if (!args) {
    if (args.error().fault == json::JsonFault::too_deep) {
      return fail("a call's arguments may nest at most " + std::to_string(kMaxArgsDepth) + " levels");
    }
    return fail("a call's arguments are not valid JSON: " + reader_reason(args.error()));
  }
  if (!args->is_object()) return fail("a call's arguments must be a JSON object");
  return {};
}

Result<PageMessage> read_page_message(std::string_view text) {
  if (text.size() > kMaxCallBytes) return fail(call_too_large_text());
  // The envelope holds two strings and nothing deeper.
  auto envelope = json::read_strict(text, {.max_depth = 1, .refuse_duplicate_keys = true});
  if (!envelope) {
    const auto& error = envelope.error();
    if (error.fault == json::JsonFault::duplicate_key) return fail("a call names \"" + error.key + "\" twice");
    if (error.fault == json::JsonFault::syntax) return fail("a call is not valid JSON: " + reader_reason(error));
    return fail(call_shape_text());
  }
  const auto& message = *envelope;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(call_shape_text());
  PageMessage out{cmd->get<std::string>(), "{}"};
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_string()) return fail(call_shape_text());
    out.args_json = args->get<std::string>();
  }
  if (auto checked = check_call_args(out.args_json); !checked) return checked.error();
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four bytes: a pair of surrogates in UTF-16
  }
  return units;
}

std::string lone_surrogate_text(std::uint32_t unit, std::size_t index) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unit));
  return "a call is not valid JSON: invalid string: lone surrogate " + std::string(code) + " (character " +
         std::to_string(index) + ")";
}

}  // namespace ov::shell
