/*
 * Pins the allow list and the page-address check from both sides: what must be admitted, and near
 * misses that must not be.
 */
#include "shell/page_access.h"

#include <gtest/gtest.h>

#include <set>

namespace ov::shell {
namespace {

TEST(PageAccess, AdmitsTheCommandsAndSixOperationsOnly) {
  std::set<std::string_view> unique(page_commands().begin(), page_commands().end());
  // A name listed twice would shrink the set below 42. One missing name would not, since its empty
  // slot is still unique; the empty name in the refused list below catches that.
  EXPECT_EQ(unique.size(), 42u);
  for (auto name : page_commands()) EXPECT_EQ(classify_page_call(name), PageCallKind::command) << name;
  EXPECT_EQ(page_shell_operations().size(), 6u);
  for (auto name : page_shell_operations()) EXPECT_EQ(classify_page_call(name), PageCallKind::shell_operation);
  // Near misses: other case, a trailing space, an operation outside the table and a different
  // prefix show that names are matched whole and exactly.
  for (std::string_view name : {"", "GET_VIEW", "get_view ", "shell:login_item|enable", "shell:updater|check",
                                "shell:window|close", "plugin:window|hide", "eval"}) {
    EXPECT_EQ(classify_page_call(name), PageCallKind::refused) << name;
  }
  EXPECT_EQ(refusal_text("nope"), "Command nope not found");
  EXPECT_EQ(refusal_text("shell:window|close"), "shell:window|close not allowed");
}

TEST(PageAccess, KnowsTheProgramsOwnPages) {
  for (std::string_view uri : {"orvanel://localhost", "orvanel://localhost/", "orvanel://localhost/index.html",
                               "orvanel://localhost?x", "orvanel://localhost#a"}) {
    EXPECT_TRUE(is_page_uri(uri)) << uri;
  }
  // The first two begin with the full origin, so only the check of the character after it refuses
  // them.
  for (std::string_view uri : {"orvanel://localhost.evil.com/", "orvanel://localhost:80/", "orvanel://evil/",
                               "https://localhost/", "orvanel://user@localhost/", "ORVANEL://localhost/",
                               "about:blank", "", "file:///index.html"}) {
    EXPECT_FALSE(is_page_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace ov::shell
