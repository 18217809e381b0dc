#include "shell/page_message.h"

#include "json/strict_json.h"

namespace ov::shell {
namespace {

// The reader's complaint without the parser's framing ("at byte 12: [json.exception.…] parse
// error at line 1, column 12: syntax error while parsing value - ") and without the text it had
// read last, which may be megabytes long; where it stopped is kept.
std::string reader_reason(std::string_view message) {
  std::string_view where;
  auto drop_through = [&](std::string_view start, std::string_view separator) {
    if (!message.starts_with(start)) return;
    auto at = message.find(separator);
    if (at == std::string_view::npos) return;
    if (start == "at byte ") where = message.substr(3, at - 3);
    message.remove_prefix(at + separator.size());
  };
  drop_through("at byte ", ": ");
  drop_through("[json.exception.", "] ");
  drop_through("parse error", ": ");
  drop_through("syntax error while parsing", " - ");
  message = message.substr(0, message.find("; last read"));
  constexpr std::size_t kLongest = 120;
  std::string reason(message.substr(0, kLongest));
  if (message.size() > kLongest) reason += "…";
  if (!where.empty()) reason += " (" + std::string(where) + ")";
  return reason;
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
    return fail("a call's arguments are not valid JSON: " + reader_reason(args.error().message));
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
    if (error.fault == json::JsonFault::syntax) return fail("a call is not valid JSON: " + reader_reason(error.message));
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

}  // namespace ov::shell
