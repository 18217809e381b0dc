/*
 * Sends events to a loopback HTTPS server and compares the recorded requests and the returned
 * errors with exact expectations. The fixture fixes the clocks, the breadcrumb trail and the
 * updater key, so a whole request body can be compared as text. GoogleTest builds a new fixture
 * for each TEST_F, so pushed breadcrumbs and server behaviour do not leak between tests. The
 * os-release parser and the code texts need no server and use plain TESTs.
 */
#include "report/error_event.h"

#include <stdlib.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using http::testing::Behaviour;
using http::testing::LoopbackHttpsServer;
using http::testing::Mode;
using http::testing::TestCa;
using nlohmann::json;

constexpr std::string_view kPublicKey = "0123456789abcdef0123456789abcdef";
const ReportContext kContext{"1.1.0", "test_lab", "Debian GNU/Linux 12", "fedcba9876543210fedcba9876543210"};

class ErrorEventTest : public ::testing::Test {
 protected:
  // The event clock runs 123 seconds ahead of the trail's clock, so a mix-up of the two timestamps
  // shows in the body. Fixing has_updater_key makes the install channel "local" whatever the build
  // carries.
  ErrorEventTest() {
    options_.trail = &trail_;
    options_.has_updater_key = false;
    options_.now = [] { return std::chrono::system_clock::time_point(1'700'000'123s); };
  }

  ReportService service(std::string dsn) const {
    ReportService s;
    s.dsn = std::move(dsn);
    // The server's certificate is issued by ca_, so the client is given that CA's certificate to
    // check it against.
    s.http.test_ca_pem = ca_.cert_pem();
    s.http.test_no_proxy = true;
    s.http.limit = 5s;
    return s;
  }
  // The "42" after the host is the project, which comes back in the request path as /api/42/.
  ReportService good_service() const {
    return service("https://" + std::string(kPublicKey) + "@" + server_.host() + "/42");
  }

  // Declaration order matters here: members are initialised from top to bottom, and server_ calls
  // ca_.issue() while it is being built. options_ holds only a bare pointer to trail_, and copies
  // of it point to the same trail.
  BreadcrumbTrail trail_{[] { return std::chrono::system_clock::time_point(1'700'000'000s); }};
  EventOptions options_;
  TestCa ca_;
  LoopbackHttpsServer server_{ca_.issue({"127.0.0.1"})};
};

TEST_F(ErrorEventTest, EnvelopeIsExactlyThisRequest) {
  trail_.push("paired");
  trail_.push("session_end:timeout");
  json event = build_error_event(kContext, "aaaabbbbccccddddeeeeffff00001111", {{"area", "panic"}},
                                 {{"place", "src/x.cpp:12"}}, options_);
  // Added after the event is built, as a caller would do. nlohmann::json sorts object keys by
  // default, so "level" appears between "extra" and "logger" in the expected body.
  event["level"] = "fatal";
  ASSERT_TRUE(send_error_event(event, good_service()).ok());

  const auto requests = server_.requests();
  // Must stop the test on failure, because requests[0] below would read past the end of an empty
  // list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "POST /api/42/envelope/?sentry_key=" + std::string(kPublicKey) +
                "&sentry_version=7&sentry_client=orvanel-desktop%2F1.0 HTTP/1.1");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(requests[0].header("user-agent"), "orvanel-desktop/1.1.0");
  EXPECT_EQ(requests[0].body,
            "{\"event_id\":\"aaaabbbbccccddddeeeeffff00001111\"}\n"
            "{\"type\":\"event\"}\n"
            R"({"breadcrumbs":{"values":[)"
            R"({"category":"link","message":"paired","timestamp":1700000000},)"
            R"({"category":"link","message":"session_end:timeout","timestamp":1700000000}]},)"
            R"("contexts":{"os":{"name":"Linux","version":"Debian GNU/Linux 12"}},)"
            R"("environment":"test_lab","event_id":"aaaabbbbccccddddeeeeffff00001111",)"
            R"("extra":{"place":"src/x.cpp:12"},"level":"fatal","logger":"orvanel-desktop",)"
            R"("platform":"native","release":"orvanel-desktop@1.1.0",)"
            R"("tags":{"area":"panic","install_channel":"local"},"timestamp":1700000123,)"
            R"("user":{"id":"fedcba9876543210fedcba9876543210"}})"
            "\n");
}

TEST(OsRelease, TheDistributionIsNamedAsItsOsReleaseFileNamesIt) {
  // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
  // modifiable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-os-release-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  const std::filesystem::path file = folder / "os-release";
  struct Case {
    const char* text;
    std::optional<std::string> named;
  };
  // In the first case PRETTY_NAME stands first in the file and still loses to NAME with
  // VERSION_ID. The others cover single quotes, a missing version, escaped quotes with PRETTY_NAME
  // alone, and a file that names no distribution.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nID=debian\n",
       "Debian GNU/Linux 12"},
      {"NAME='Fedora Linux'\nVERSION_ID=40\n", "Fedora Linux 40"},
      {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},  // rolling: no version
      {"PRETTY_NAME=\"Some \\\"Quoted\\\" OS\"\n", "Some \"Quoted\" OS"},
      {"# nothing but a comment\nID=x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // distribution_text opens it.
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(distribution_text(file), c.named) << c.text;
  }
  EXPECT_EQ(distribution_text(folder / "missing"), std::nullopt);
  std::filesystem::remove_all(folder);
}

TEST_F(ErrorEventTest, StatusTable) {
  const json event = build_error_event(kContext, "id", json::object(), json::object(), options_);
  const std::string not_accepted = "The report was not accepted. Try again later.";
  struct Case {
    std::uint16_t status;
    std::optional<ReportCode> code;
  };
  // 299 and 300 sit on either side of the upper edge of success. 429 is the one failure status
  // here with a code of its own.
  const Case cases[] = {
      {200, std::nullopt},         {202, std::nullopt},
      {299, std::nullopt},         {300, ReportCode::rejected},
      {400, ReportCode::rejected}, {413, ReportCode::rejected},
      {500, ReportCode::rejected}, {429, ReportCode::rate_limited},
  };
  for (const auto& c : cases) {
    server_.set_behaviour({.mode = Mode::answer, .status = c.status});
    const auto result = send_error_event(event, good_service());
    // No code in the table means success, and then there is no error to look at.
    if (!c.code) {
      EXPECT_TRUE(result.ok()) << c.status;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.status;
    EXPECT_EQ(result.error().code, c.code) << c.status;
    // Holds for 429 as well, since rate_limited and rejected carry the same message.
    EXPECT_EQ(result.error().message, not_accepted);
  }
}

TEST_F(ErrorEventTest, NoResponseIsNoConnection) {
  const json event = build_error_event(kContext, "id", json::object(), json::object(), options_);
  const auto expected =
      ReportError{ReportCode::no_connection,
                  "No connection to send the report. Check the internet and try again."};
  // Here the connection is made but no answer follows. The second half covers a server that is not
  // there at all, and both must give the same error.
  server_.set_behaviour({.mode = Mode::close_after_request});
  auto result = send_error_event(event, good_service());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected);

  ReportService unreachable = good_service();
  {
    // This server is destroyed at the end of the block, while its address lives on in the DSN.
    // Declaring unreachable outside the block lets it outlast the server.
    LoopbackHttpsServer gone(ca_.issue({"127.0.0.1"}));
    unreachable = service("https://" + std::string(kPublicKey) + "@" + gone.host() + "/42");
  }
  result = send_error_event(event, unreachable);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected);
}

TEST_F(ErrorEventTest, BadDsnFailsBeforeAnythingIsSent) {
  const json event = build_error_event(kContext, "id", json::object(), json::object(), options_);
  const std::string host = server_.host();
  for (const std::string& dsn : {std::string(), "https://" + host + "/42", "https://key@" + host,
                                 "http://key@" + host + "/42"}) {
    const auto result = send_error_event(event, service(dsn));
    ASSERT_FALSE(result.ok()) << dsn;
    EXPECT_EQ(result.error(),
              (ReportError{ReportCode::no_dsn, "This build does not send reports."}))
        << dsn;
  }
  // envelope_url fails before post_blocking is reached, so the server must not have seen even a
  // connection.
  EXPECT_TRUE(server_.connections().empty());
}

TEST_F(ErrorEventTest, EnvelopeHeaders) {
  struct Case {
    json event;
    std::string first_two_lines;
  };
  // A missing member and one of the wrong type (7 and 1) must give the same header lines. Only
  // strings are copied from the event.
  const Case cases[] = {
      {json::object(), "{\"event_id\":\"\"}\n{\"type\":\"event\"}\n"},
      {{{"event_id", 7}, {"type", 1}}, "{\"event_id\":\"\"}\n{\"type\":\"event\"}\n"},
      {{{"event_id", "abc"}, {"type", "feedback"}},
       "{\"event_id\":\"abc\"}\n{\"type\":\"feedback\"}\n"},
  };
  for (const auto& c : cases) {
    const std::string envelope = make_envelope(c.event);
    // The third line is the event as given, so a numeric event_id of 7 is still there although the
    // header shows an empty string.
    EXPECT_EQ(envelope, c.first_two_lines + c.event.dump() + "\n");
  }
}

TEST_F(ErrorEventTest, TagsGetTheInstallChannelOnlyWhenAnObject) {
  EventOptions direct = options_;
  direct.has_updater_key = true;
  EXPECT_EQ(build_error_event(kContext, "id", {{"kind", "other"}}, nullptr, direct)["tags"],
            json({{"kind", "other"}, {"install_channel", "direct"}}));
  // An array cannot take a named member, so it must come back without an install channel.
  EXPECT_EQ(build_error_event(kContext, "id", json::array({1}), nullptr, options_)["tags"],
            json::array({1}));
  const json empty = build_error_event(kContext, "id", json::object(), nullptr, options_);
  // An empty trail must give an empty array, not null.
  EXPECT_EQ(empty["breadcrumbs"].dump(), R"({"values":[]})");
}

TEST_F(ErrorEventTest, BoundedTrailWaitSendsNoLinesWhenTheTrailIsHeld) {
  trail_.push("bt:wake");
  EventOptions bounded = options_;
  bounded.trail_wait = 50ms;
  // Taken after the push, which needs the trail too. The hold lasts to the end of the test, so
  // building the event without trail_wait would wait for a lock this same thread keeps.
  BreadcrumbTrail::Hold hold(trail_);
  const json event = build_error_event(kContext, "id", json::object(), nullptr, bounded);
  // The pushed "bt:wake" is left out, but the member is still an array.
  EXPECT_EQ(event["breadcrumbs"]["values"], json::array());
}

// These texts go out as the "reason" of the "desktop_report_failed" usage event, so a changed
// spelling would split its values.
TEST(ReportErrorTest, CodesHaveTheirTexts) {
  EXPECT_EQ(report_code_text(ReportCode::no_dsn), "no_dsn");
  EXPECT_EQ(report_code_text(ReportCode::no_connection), "no_connection");
  EXPECT_EQ(report_code_text(ReportCode::rate_limited), "rate_limited");
  EXPECT_EQ(report_code_text(ReportCode::rejected), "rejected");
}

}  // namespace
}  // namespace ov
