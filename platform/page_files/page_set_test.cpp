/*
 * Checks lookup, decompression, types and policy against a set generated from a folder of test
 * pages. Expected bodies are read from that folder at run time, so the embedded copies must match
 * the files on disk.
 */
#include "page_files/page_set.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "page_files_test_set/page_files_test_set.h"

namespace ov::pages {
namespace {

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, not as
// an error.
std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(ORVANEL_TEST_PAGES) + "/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageSet, ServesWithTheFallbackLookup) {
  const auto& set = page_files_test_set();
  struct Case {
    std::string_view request;
    std::string_view answered_by;
  };
  // Each fallback step is covered. "/js/" falls through "/js/", "/js.html" and "/js/index.html"
  // before the root page answers, and "/about?x=1#y" is cut at the "?" first.
  for (auto [request, answered_by] : {Case{"/js/a.js", "/js/a.js"}, Case{"/about", "/about.html"},
                                      Case{"/docs", "/docs/index.html"}, Case{"/docs/", "/docs/index.html"},
                                      Case{"/", "/index.html"}, Case{"", "/index.html"},
                                      Case{"/nope", "/index.html"}, Case{"/js/", "/index.html"},
                                      Case{"/about?x=1#y", "/about.html"}, Case{"/missing.png", "/index.html"}}) {
    SCOPED_TRACE(request);
    auto served = serve(set, request);
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_EQ(served->path, answered_by);
    EXPECT_EQ(served->body, source_file(std::string(answered_by.substr(1))));
    EXPECT_EQ(served->html, answered_by.ends_with(".html"));
  }
  EXPECT_EQ(serve(set, "/css/s.css")->mime, "text/css");
  EXPECT_EQ(serve(set, "/js/a.js")->mime, "text/javascript");
  EXPECT_EQ(serve(set, "/index.html")->mime, "text/html");
}

TEST(PageSet, PolicyListsTheScriptsByTheirHash) {
  const auto& set = page_files_test_set();
  auto script = source_file("js/a.js");
  auto hash = script_hash_source(std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
  // The whole policy is compared, so another script in the test folder, or a change in the order
  // or spacing of the directives, fails here.
  EXPECT_EQ(set.policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src ipc: orvanel://localhost; script-src 'self' '" + hash + "'");
  // The SHA-256 of "abc", as the policy writes it.
  std::string abc = "abc";
  EXPECT_EQ(script_hash_source(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)),
            "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(PageSet, AnEmptySetAnswersNothing) {
  // With no files even the last fallback, "/index.html", finds nothing, which is the lookup's only
  // way to fail.
  PageSet empty;
  EXPECT_FALSE(serve(empty, "/index.html"));
  EXPECT_EQ(mime_type("/x.WOFF2"), "font/woff2");
  EXPECT_EQ(mime_type("/x"), "application/octet-stream");
}

}  // namespace
}  // namespace ov::pages
