// Versions, the manifest and the update-folder rule on their own.
#include <gtest/gtest.h>

#include "updates/manifest.h"
#include "updates/version.h"

namespace ov::updates {
namespace {

// The list is strictly ascending, so each neighbouring pair exercises one rule: a shorter
// pre-release ranks below its extension (alpha, alpha.1), a number below a word (alpha.1,
// alpha.beta), numbers by value (beta.2, beta.11), and a pre-release below its release.
TEST(VersionTest, OrdersBySemanticVersioningPrecedence) {
  // Each is below the next.
  const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.1.0",            "1.1.1",         "1.2.0",            "1.10.0",
                           "2.0.0",            "10.0.0"};
  // The body reads i + 1, so the loop stops one short of the end: 14 entries give 13 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_version(ordered[i]);
    const auto b = parse_version(ordered[i + 1]);
    // This has to be an ASSERT, because the next lines dereference both results.
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    // The reverse order is checked too, so that a comparison answering "less" for any two inputs
    // would fail.
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata takes no part in the order, and one leading lower-case "v" is accepted.
  EXPECT_TRUE(compare_versions(*parse_version("v1.1.0+build.7"), *parse_version("1.1.0")) == 0);
  EXPECT_EQ(parse_version("v1.2.0")->text, "1.2.0");
  // These cover missing and extra parts, leading zeros, empty identifiers and stray characters.
  // "V1.2.3" is refused although "v1.2.0" is accepted.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.x", "-1.2.3", "1.2.3-a..b", " 1.2.3", "V1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateFolderTest, OnlyAddressesThatStayInTheFolder) {
  const std::string base = "https://example.test/dl/desktop/";
  // Two dots count only as a whole path segment: "a..b" is an ordinary name, and dots after the
  // "?" are not path. The base address itself is inside.
  const char* inside[] = {
      "https://example.test/dl/desktop/v3/orvanel-1.2.0.tar.gz",
      "https://example.test/dl/desktop/a..b/x.tar.gz",
      "https://example.test/dl/desktop/x.tar.gz?sig=..",
      "https://example.test/dl/desktop/",
  };
  // From the dot-segment cases on, every address begins with the base, so a plain prefix
  // comparison would let them all through.
  const char* outside[] = {
      "https://example.test/dl/desktop",                  // shorter than the base
      "http://example.test/dl/desktop/x.tar.gz",          // not https
      "https://other.test/dl/desktop/x.tar.gz",           // another host
      "https://example.test.evil/dl/desktop/x.tar.gz",    // a longer host
      "https://example.test/dl/other/x.tar.gz",           // another folder
      "https://example.test/dl/desktop/../../x.tar.gz",   // dot-segments out of the folder
      "https://example.test/dl/desktop/v3/../../other/x",
      "https://example.test/dl/desktop/./x.tar.gz",
      "https://example.test/dl/desktop/%2e%2E/x.tar.gz",  // encoded dots
      "https://example.test/dl/desktop/..%2fx.tar.gz",    // an encoded slash
      "https://example.test/dl/desktop/..\\x.tar.gz",
      "https://example.test/dl/desktop/..",
  };
  for (const char* url : inside)
    EXPECT_TRUE(in_update_folder(url, base)) << url;
  for (const char* url : outside)
    EXPECT_FALSE(in_update_folder(url, base)) << url;
}

TEST(ManifestTest, ReadsThePlatformsPackageOrTheTopLevelOne) {
  // The platform's entry has to win over the complete top-level one, and "other" stands first so
  // that taking the first entry would be noticed.
  const auto by_platform = read_manifest(
      R"({"version":"v1.2.0","notes":"n","pub_date":"d","protocol":3,"url":"top","signature":"s0",
          "platforms":{"other":{"url":"o","signature":"s1"},
                       "linux-x86_64":{"url":"mine","signature":"s2"}}})",
      "linux-x86_64", 3);
  ASSERT_TRUE(by_platform) << by_platform.error().text;
  EXPECT_EQ(by_platform->offered.version.text, "1.2.0");
  EXPECT_EQ(by_platform->offered.url, "mine");
  EXPECT_EQ(by_platform->offered.signature, "s2");
  EXPECT_EQ(by_platform->offered.notes, "n");
  EXPECT_TRUE(by_platform->protocol_matches);

  // A null "notes" reads like an absent one. A missing "protocol" does not make the manifest
  // unusable, it only leaves protocol_matches false.
  const auto top = read_manifest(R"({"version":"1.2.0","url":"u","signature":"s","notes":null})",
                                 "linux-x86_64", 3);
  ASSERT_TRUE(top) << top.error().text;
  EXPECT_EQ(top->offered.url, "u");
  EXPECT_FALSE(top->protocol_matches);
}

TEST(ManifestTest, ProtocolMatchesOnlyTheUnsignedWholeNumber) {
  // The argument is pasted in as raw JSON with its own leading comma, so "" yields a manifest
  // without the field. The manifest must still be readable when the protocol differs.
  const auto matches = [](const std::string& protocol) {
    const auto m = read_manifest(
        R"({"version":"1.2.0","url":"u","signature":"s")" + protocol + "}", "p", 3);
    EXPECT_TRUE(m) << protocol;
    return m && m->protocol_matches;
  };
  EXPECT_TRUE(matches(R"(,"protocol":3)"));
  // 3.0 and 3e0 equal 3 in value but are not written as whole numbers, so they do not match.
  for (const char* other : {"", R"(,"protocol":2)", R"(,"protocol":3.0)", R"(,"protocol":"3")",
                            R"(,"protocol":-3)", R"(,"protocol":3e0)", R"(,"protocol":null)",
                            R"(,"protocol":[3])"}) {
    EXPECT_FALSE(matches(other)) << other;
  }
}

TEST(ManifestTest, UnusableManifestsFail) {
  // The case with an empty "platforms" has a complete top-level package and still fails: once
  // "platforms" is present, there is no falling back to the top level. "notes" may be null, as
  // above, but not a number.
  const char* bad[] = {
      "",
      "[]",
      R"({"version":"1.2.0","url":"u","signature":"s")",
      R"({"url":"u","signature":"s"})",
      R"({"version":"one","url":"u","signature":"s"})",
      R"({"version":1,"url":"u","signature":"s"})",
      R"({"version":"1.2.0","signature":"s"})",
      R"({"version":"1.2.0","url":"u"})",
      R"({"version":"1.2.0","url":7,"signature":"s"})",
      R"({"version":"1.2.0","url":"u","signature":"s","notes":5})",
      R"({"version":"1.2.0","url":"u","signature":"s","platforms":{}})",
      R"({"version":"1.2.0","platforms":{"p":"u"}})",
      R"({"version":"1.2.0","platforms":[]})",
  };
  for (const char* text : bad)
    EXPECT_FALSE(read_manifest(text, "p", 3)) << text;
}

}  // namespace
}  // namespace ov::updates
