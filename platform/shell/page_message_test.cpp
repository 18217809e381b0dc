/*
 * Drives read_page_message with whole envelopes, first those that must pass and then those that
 * must be refused, and compares the refusal texts. The order of the checks shows in the answers:
 * size first, then the envelope, then the arguments inside it.
 */
#include "shell/page_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ov::shell {
namespace {

// A call as the page's script sends it: the arguments as their own JSON text.
std::string call(std::string_view name, std::string_view args_json) {
  // The arguments go in as a string, so dump escapes them a second time. It throws on ill-formed
  // UTF-8, which is why the rows with broken bytes spell out their envelope by hand.
  return nlohmann::json{{"cmd", name}, {"args", args_json}}.dump();
}

std::string deep_args(std::size_t levels) {
  // The object is the first level and the arrays add the rest: 128 gives one object around 127
  // arrays. Needs at least 2, because 1 leaves the key without a value and 0 wraps the unsigned
  // subtraction.
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(PageMessage, HandsTheArgumentsOnAsThePageWroteThem) {
  // The inner "kind" comes twice: a repeated key is refused in the envelope but must survive in
  // the arguments, character for character.
  const std::string repeated = R"({"phoneId":"a","operation":{"kind":"a","kind":"b"}})";
  auto read = read_page_message(call("edit_preset", repeated));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->name, "edit_preset");
  EXPECT_EQ(read->args_json, repeated);
  EXPECT_EQ(read_page_message(R"({"cmd":"get_view"})")->args_json, "{}");
  EXPECT_TRUE(read_page_message(call("forget", deep_args(kMaxArgsDepth))));
  // Exactly at the limit still passes.
  std::string largest = R"({"id":")" + std::string(kMaxCallBytes - 10, 'x') + "\"}";
  // Checked without an envelope, whose own characters would count towards the same limit in
  // read_page_message.
  EXPECT_TRUE(check_call_args(largest));
}

TEST(PageMessage, RefusesWithTheRealProblem) {
  struct Case {
    std::string text;
    std::string refusal;  // the start of the answer
  };
  const std::string too_large = call("set_pc_name", R"({"name":")" + std::string(kMaxCallBytes, 'x') + "\"}");
  // Byte positions count from 0 in the text being read: the arguments' own text for a fault inside
  // them, the whole envelope otherwise. In {"height":1e999} the number starts at byte 10.
  const Case cases[] = {
      // The size is judged before anything parses the text: this one is also deep and broken.
      {std::string(kMaxCallBytes + 1, '['), "a call may carry at most 4 MiB"},
      {too_large, "a call may carry at most 4 MiB"},
      {call("forget", deep_args(100000)), "a call's arguments may nest at most 128 levels"},
      {call("forget", deep_args(kMaxArgsDepth + 1)), "a call's arguments may nest at most 128 levels"},
      {call("flyout_fit", R"({"height":1e999})"),
       "a call's arguments are not valid JSON: number overflow parsing '1e999' (byte 10)"},
      {call("forget", R"({"id":"\udc00"})"),
       "a call's arguments are not valid JSON: invalid string: lone surrogate U+DC00 (byte 7)"},
      {call("forget", R"({"id":"\ud800x"})"),
       "a call's arguments are not valid JSON: invalid string: lone surrogate U+D800 (byte 7)"},
      {"{\"cmd\":\"forget\",\"args\":\"\xC3\x28\"}",
       "a call is not valid JSON: invalid string: ill-formed UTF-8 (byte 24)"},
      // A surrogate written out in UTF-8, as a careless encoder does, is named.
      {"{\"cmd\":\"forget\",\"args\":\"\xED\xA0\x80\"}",
       "a call is not valid JSON: invalid string: ill-formed UTF-8 (surrogate U+D800 written out) (byte 24)"},
      {"{\"cmd\":\"forget\",\"args\":\"{}\n\"}",
       "a call is not valid JSON: invalid string: control character U+000A must be escaped (byte 26)"},
      {R"({"cmd":"forget","args":"{}"} x)", "a call is not valid JSON: unexpected 'x' after the value (byte 29)"},
      {call("forget", R"({"id":"x"} trailing)"), "a call's arguments are not valid JSON"},
      {call("forget", "[1]"), "a call's arguments must be a JSON object"},
      {call("forget", ""), "a call's arguments are not valid JSON"},
      {R"({"cmd":"forget","args":{"id":"x"}})", "a call needs a command name and an argument object"},
      {R"({"args":"{}"})", "a call needs a command name and an argument object"},
      {R"({"cmd":7})", "a call needs a command name and an argument object"},
      {R"("get_view")", "a call needs a command name and an argument object"},
      {R"({"cmd":"get_view","cmd":"quit_app"})", "a call names \"cmd\" twice"},
      {"{\"cmd\":", "a call is not valid JSON: unexpected end of input (byte 7)"},
      {R"({"cmd":"forget","args":"{\"id\":\"x})", "a call is not valid JSON: invalid string: missing closing quote"},
  };
  for (const auto& c : cases) {
    auto read = read_page_message(c.text);
    // Stops at a call that was wrongly accepted, since there is no error to read below; the cut
    // keeps multi-megabyte rows out of the log.
    ASSERT_FALSE(read) << c.text.substr(0, 80);
    // Only the start is compared, as some rows leave out the position or the reader's detail.
    EXPECT_TRUE(read.error().text.starts_with(c.refusal)) << read.error().text;
    // No answer repeats megabytes of what the page sent.
    EXPECT_LT(read.error().text.size(), 300u);
  }
}

}  // namespace
}  // namespace ov::shell
