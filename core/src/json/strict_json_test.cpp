/*
 * Tests the strict reader from the outside, by feeding it texts and looking at the value or the
 * error. A parameterised table covers plain acceptance and refusal, and single tests cover depth,
 * number kinds, repeated keys and the place and wording of syntax faults. The last test also calls
 * the syntax walk directly, to show that it accepts valid text that the reader would refuse for
 * its depth.
 */
#include "json/strict_json.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace ov::json {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool ok;
  // Compared only when the text is refused. Rows that name no fault expect a syntax fault.
  JsonFault fault = JsonFault::syntax;
  // GoogleTest finds this friend through its argument and prints the row's name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// n is the number of containers open at the deepest point, so 127 just fits the default limit and
// 128 does not.
std::string nested_arrays(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

class StrictJsonCases : public ::testing::TestWithParam<Case> {};

TEST_P(StrictJsonCases, AcceptsOrRefuses) {
  const Case& c = GetParam();
  auto r = read_strict(c.text);
  EXPECT_EQ(r.ok(), c.ok) << c.name;
  // The fault is looked at only when both the row and the reader say refused; a disagreement has
  // already failed above.
  if (!c.ok && !r.ok()) {
    EXPECT_EQ(r.error().fault, c.fault) << c.name << ": " << r.error().message;
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonCases,
    ::testing::Values(
        Case{"object_between_white_space", " \t{\"a\":1}\r\n", true},
        Case{"empty_array", "[]", true}, Case{"bare_number", "42", true},
        Case{"depth_127", nested_arrays(127), true},
        Case{"depth_128", nested_arrays(128), false, JsonFault::too_deep},
        Case{"empty", "", false}, Case{"trailing_text", "{} x", false},
        Case{"two_values", "{}{}", false}, Case{"comment", "{} // no", false},
        Case{"form_feed_after", "{}\f", false},
        Case{"invalid_utf8", std::string("\"\xC3\x28\""), false},
        Case{"overlong_utf8", std::string("\"\xC0\xAF\""), false},
        Case{"lone_surrogate_escape", "\"\\ud800\"", false},
        Case{"duplicate_key", "{\"a\":1,\"a\":2}", false, JsonFault::duplicate_key},
        Case{"same_key_in_two_objects", "[{\"a\":1},{\"a\":2}]", true},
        Case{"nan", "NaN", false}, Case{"leading_zero", "01", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StrictJson, DeepInputIsRefusedWithoutRecursion) {
  // 100,000 levels would exhaust the stack of a recursive reader.
  auto r = read_strict("{\"unknown\":" + nested_arrays(100000) + "}");
  // The outer object takes one of the 127 levels, so the 127th array is already refused and the
  // rest of the text is not built.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fault, JsonFault::too_deep);
}

TEST(StrictJson, IntegersStayApartFromFractions) {
  auto r = read_strict(R"({"i":1,"n":-3,"u":18446744073709551615,"f":1.0,"e":1e2})");
  ASSERT_TRUE(r.ok());
  const auto& v = *r;
  // is_number_integer is true for signed and unsigned values alike, so it also holds for the 1
  // that the parser delivers as unsigned.
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["n"].is_number_integer());
  EXPECT_TRUE(v["u"].is_number_unsigned());
  // The largest 64-bit value does not fit a signed integer or a double exactly, so this shows that
  // it is kept as unsigned.
  EXPECT_EQ(v["u"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
}

TEST(StrictJson, RepeatedKeyNamedOrLastKept) {
  auto refused = read_strict(R"({"phones":[],"phones":[]})");
  ASSERT_FALSE(refused.ok());
  // The error carries the bare key, so a caller does not have to cut it out of the message.
  EXPECT_EQ(refused.error().key, "phones");

  auto kept = read_strict(R"({"a":1,"a":2})", {.refuse_duplicate_keys = false});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)["a"], 2);
}

// The callback records each question it gets, so the test can check when it is asked and with
// which path, as well as what its answer leads to.
TEST(StrictJson, RepeatedKeysCountOnlyWhereTheCallerReadsThem) {
  std::vector<std::pair<JsonPath, std::string>> asked;
  const StrictOptions options{.key_is_read = [&](const JsonPath& path, std::string_view key) {
    asked.emplace_back(path, std::string(key));
    return key == "read";
  }};
  EXPECT_TRUE(read_strict(R"({"list":[{"x":{"other":1,"other":2}}]})", options).ok());
  // Asked once although the text has several keys, because the callback is consulted only when a
  // key repeats.
  ASSERT_EQ(asked.size(), 1u);
  // The array contributes an empty entry between the two keys. The object that holds the repeated
  // key is the last one on the path, under "x".
  EXPECT_EQ(asked[0].first, (JsonPath{"list", std::nullopt, "x"}));
  EXPECT_EQ(asked[0].second, "other");

  auto refused = read_strict(R"({"a":[],"b":{"read":1,"read":2}})", options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().key, "read");
  // The closed array under "a" leaves no trace in the path; only containers still open count.
  EXPECT_EQ(asked.back().first, (JsonPath{"b"}));
}

TEST(StrictJson, DepthLimitIsAdjustable) {
  // Only arrays and objects use up levels: the number inside the second array adds none.
  EXPECT_TRUE(read_strict("[[1]]", {.max_depth = 2}).ok());
  EXPECT_FALSE(read_strict("[[[1]]]", {.max_depth = 2}).ok());
}

// A refusal says where the text stops being JSON and why, found by the reader itself: the
// sentence stays the same whatever the parser's own messages say.
TEST(StrictJson, ARefusalNamesItsPlaceAndReason) {
  // position counts bytes from 0 and points at the offending token after any white space: in "[1
  // 2]" the 2 stands at byte 3. For a bad escape or ill-formed UTF-8 it is the first byte of the
  // sequence, and for a number out of range the number's first byte.
  struct Fault {
    std::string text;
    std::size_t position;
    SyntaxReason reason;
    std::string sentence;
  };
  const Fault faults[] = {
      {"", 0, SyntaxReason::unexpected_end, "unexpected end of input"},
      {"[1,", 3, SyntaxReason::unexpected_end, "unexpected end of input"},
      {"{\"a\" 1}", 5, SyntaxReason::unexpected_character, "unexpected '1'"},
      {"[1 2]", 3, SyntaxReason::unexpected_character, "unexpected '2'"},
      {"{} x", 3, SyntaxReason::text_after_value, "unexpected 'x' after the value"},
      {"{}\f", 2, SyntaxReason::text_after_value, "unexpected U+000C after the value"},
      {"[tru]", 1, SyntaxReason::invalid_literal, "invalid literal"},
      {"[-]", 2, SyntaxReason::invalid_number, "invalid number"},
      {"[1e999]", 1, SyntaxReason::number_out_of_range, "number overflow parsing '1e999'"},
      // Below one before the exponent, too large after it.
      {"[0.1e400]", 1, SyntaxReason::number_out_of_range, "number overflow parsing '0.1e400'"},
      {"[-0.0005E+312]", 1, SyntaxReason::number_out_of_range, "number overflow parsing '-0.0005E+312'"},
      {"[0.5e999]", 1, SyntaxReason::number_out_of_range, "number overflow parsing '0.5e999'"},
      {"[-0.005e400]", 1, SyntaxReason::number_out_of_range, "number overflow parsing '-0.005e400'"},
      {"[\"ab", 4, SyntaxReason::missing_closing_quote, "invalid string: missing closing quote"},
      {"[\"a\tb\"]", 3, SyntaxReason::control_character, "invalid string: control character U+0009 must be escaped"},
      {"[\"\\q\"]", 2, SyntaxReason::invalid_escape, "invalid string: invalid escape '\\q'"},
      {"[\"\\u12G4\"]", 2, SyntaxReason::invalid_escape, "invalid string: invalid escape '\\u'"},
      {"\"x\\ud800\"", 2, SyntaxReason::lone_surrogate, "invalid string: lone surrogate U+D800"},
      {"\"\\ud800\\u0041\"", 1, SyntaxReason::lone_surrogate, "invalid string: lone surrogate U+D800"},
      {"\"\\udfff\"", 1, SyntaxReason::lone_surrogate, "invalid string: lone surrogate U+DFFF"},
      {"\"a\xC3\x28\"", 2, SyntaxReason::ill_formed_utf8, "invalid string: ill-formed UTF-8"},
      {"\"\xC0\xAF\"", 1, SyntaxReason::ill_formed_utf8, "invalid string: ill-formed UTF-8"},
      {"\"\xF4\x90\x80\x80\"", 1, SyntaxReason::ill_formed_utf8, "invalid string: ill-formed UTF-8"},
      {"\"\xED\xB0\x80\"", 1, SyntaxReason::ill_formed_utf8,
       "invalid string: ill-formed UTF-8 (surrogate U+DC00 written out)"},
  };
  for (const auto& f : faults) {
    auto r = read_strict(f.text);
    ASSERT_FALSE(r.ok()) << f.text;
    EXPECT_EQ(r.error().fault, JsonFault::syntax) << f.text;
    EXPECT_EQ(r.error().syntax.position, f.position) << f.text;
    EXPECT_EQ(r.error().syntax.reason, f.reason) << f.text;
    EXPECT_EQ(syntax_reason_text(r.error().syntax), f.sentence) << f.text;
    // The full message is the sentence plus the position, so both parts are fixed by the same row.
    EXPECT_EQ(r.error().message, f.sentence + " at byte " + std::to_string(f.position));
  }
  // What the reader takes, the walk takes too: valid text has no fault, however deep.
  for (std::string text : {std::string(" [1, -0.5e-999, 0.0005e3, 0.05e-999, 0.1e-400, 0.0005e311, 1e308, \"\\ud83d\\ude00\xF0\x9F\x98\x80\", {\"a\": [true, null]}] "),
                           nested_arrays(100000)}) {
    // Called directly, since read_strict would refuse the second text for its depth. The tiny
    // numbers count as valid because they read as zero, and 0.0005e311 is 5e307, which a double
    // can hold.
    EXPECT_EQ(find_syntax_fault(text), std::nullopt);
  }
  // A long number is not repeated whole.
  const std::string huge = "1" + std::string(400, '0');
  auto r = read_strict(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "number overflow parsing '" + huge.substr(0, 40) + "…' at byte 0");
}

}  // namespace
}  // namespace ov::json
