/*
 * Runs accepted and rejected addresses through one fake process runner, then reads its recorded
 * calls to see what was started.
 */
#include "shell_gtk/url_opener.h"

#include <gtest/gtest.h>

namespace ov::shell::gtk {
namespace {

TEST(UrlOpener, OpensOnlyWebAddressesByArgumentVector) {
  FakeProcessRunner runner([](const std::vector<std::string>&) { return ProcessOutput{0, false, ""}; });
  // The shell characters must arrive unchanged, and the upper-case scheme matches because only a
  // copy is lowered for the check.
  for (std::string_view url : {"https://orvanel.app/help?a=1&b=$(x)", "HTTP://example.org/;rm"}) {
    EXPECT_TRUE(open_web_address(runner, url));
  }
  for (std::string_view url : {"x-apple.systempreferences:com.apple.preference.security", "file:///etc/passwd",
                               "javascript:alert(1)", "https://", "https://a b", "-https://x", "", "http:/x"}) {
    EXPECT_TRUE(open_web_address(runner, url)) << url;  // nothing opens, and that is no error
  }
  // Success is returned either way, so only the count of two shows the second list started
  // nothing.
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/bin/xdg-open", "https://orvanel.app/help?a=1&b=$(x)"}));
  EXPECT_FALSE(calls[0].waited);
  EXPECT_EQ(calls[1].argv[1], "HTTP://example.org/;rm");
}

}  // namespace
}  // namespace ov::shell::gtk
