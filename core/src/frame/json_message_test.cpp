/*
 * Runs the parser over one table of texts it must accept, compared by value, and one of texts it
 * must refuse with the same error code.
 */
#include "frame/json_message.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ov {
namespace {

Result<nlohmann::json> parse(std::string_view text) {
  return parse_json_message({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJsonMessage, AcceptsAnyJsonValue) {
  struct Case {
    std::string text;
    nlohmann::json expected;
  };
  // The nesting case sits exactly on the depth limit, and its expected value comes from the JSON
  // library's own parser. The table of refusals holds the same shape one level deeper.
  const Case cases[] = {
      {"  {\"layout\":\"de\"}  \r\n", {{"layout", "de"}}},
      {"[]", nlohmann::json::array()},
      {"42", 42},
      {"\t\"t\xC3\xA9xt\"\n", "t\u00e9xt"},
      {nested_arrays(127), nlohmann::json::parse(nested_arrays(127))},
      // A repeated key is not refused; the last value counts.
      {"{\"a\":1,\"a\":2}", {{"a", 2}}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // A failed result holds no value, so the test has to stop here before the dereference below.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(ParseJsonMessage, RefusesWithProtocol) {
  const std::string cases[] = {
      "",
      " ",
      "{} x",
      "{}{}",
      "{}\f",
      "[1,]",
      "{\"a\":1",
      "\"\xFF\"",          // invalid UTF-8
      "\"\xED\xA0\x80\"",  // an encoded surrogate
      nested_arrays(128),
      std::string(100000, '['),  // far too deep: refused without running out of stack
  };
  for (const auto& text : cases) {
    auto r = parse(text);
    // Only the first 40 characters are printed, because one case is 100000 brackets long.
    ASSERT_FALSE(r) << text.substr(0, 40);
    EXPECT_EQ(r.error().text, "protocol");
  }
}

}  // namespace
}  // namespace ov
