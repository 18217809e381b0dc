/*
 * Checks the formatted system facts against a fake that returns fixed answers. Each table row
 * fills one field of a fresh fake and compares the resulting string, or none. The rows concentrate
 * on the edges: a zero patch number, missing or early NULs, bad UTF-8 and colour components
 * outside 0 to 1.
 */
#include "input/system_facts.h"

#include <gtest/gtest.h>

namespace ov::input {
namespace {

// Takes a string_view so that a row can give an explicit length and keep its NUL bytes; a plain
// literal ends at its first NUL.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(SystemFacts, OsVersionShowsThePatchOnlyWhenAboveZero) {
  const std::pair<OsVersionNumbers, const char*> cases[] = {
      {{14, 5, 0}, "14.5"}, {{15, 0, 0}, "15.0"}, {{13, 6, 7}, "13.6.7"}, {{15, 0, 1}, "15.0.1"}};
  for (const auto& [version, text] : cases) {
    FixedSystemFacts facts;
    facts.version = version;
    EXPECT_EQ(read_os_version(facts), text);
  }
}

TEST(SystemFacts, ModelIsTrimmedUpToItsNulAndValidUtf8) {
  struct Case {
    std::optional<std::vector<std::uint8_t>> raw;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {bytes(std::string_view("  Mac14,2 \n\0", 12)), "Mac14,2"},
      {bytes(std::string_view("Mac\0junk", 8)), "Mac"},
      {bytes(std::string_view("   \0", 4)), std::nullopt},
      {bytes(std::string_view("\0", 1)), std::nullopt},
      {bytes("Mac14,2"), std::nullopt},  // no NUL within what the system reported
      {bytes(std::string_view("Mac\xFF\0", 5)), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FixedSystemFacts facts;
    facts.model = c.raw;
    EXPECT_EQ(read_mac_model(facts), c.model);
  }
  FixedSystemFacts too_long;
  // One byte more than the 64 that are asked for, and without a NUL, so there is no end to find.
  too_long.model = std::vector<std::uint8_t>(65, 'x');
  EXPECT_EQ(read_mac_model(too_long), std::nullopt);
}

TEST(SystemFacts, AccentColourComponentsAreClampedAndRoundedHalfAway) {
  struct Case {
    RgbColor color;
    const char* text;
  };
  // 0.478 * 255 is 121.89, which rounds to 122 or 7a. In the second row -1 and 2 are clamped to 00
  // and ff, and 0.5 gives 127.5, which rounds to 128 or 80.
  const Case cases[] = {
      {{0, 0.478, 1}, "#007aff"}, {{-1, 2, 0.5}, "#00ff80"}, {{0.2, 0.8, 0}, "#33cc00"}};
  for (const Case& c : cases) {
    FixedSystemFacts facts;
    facts.accent = c.color;
    EXPECT_EQ(read_accent_color(facts), c.text);
  }
  FixedSystemFacts none;
  EXPECT_EQ(read_accent_color(none), std::nullopt);
}

}  // namespace
}  // namespace ov::input
