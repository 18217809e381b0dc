/*
 * Checks problem reports from the cleaning of their input to what arrives on the wire. The plain
 * tests call the note cleaner, the address check and the snapshot builder with fixed input and
 * need no server. The fixture tests send over HTTPS to two loopback servers, one for reports and
 * one for usage events, and then read back the requests recorded there. Fixed clocks, a fixed
 * event id and a temporary data folder make the expected text exact. Usage events are posted by a
 * background thread, so tests flush telemetry before looking at the analytics server.
 */
#include "report/problem_report.h"

#include <fstream>

#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"
#include "report/reply_email.h"
#include "telemetry/telemetry.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using http::testing::Behaviour;
using http::testing::LoopbackHttpsServer;
using http::testing::TestCa;
using nlohmann::json;
namespace fs = std::filesystem;

// The first eight characters, 0badc0de, are the report code expected in the answer, the message
// and the tags.
constexpr std::string_view kEventId = "0badc0de0123456789abcdef01234567";
const ReportContext kContext{"1.1.0", "test_lab", "Debian GNU/Linux 12", "fedcba9876543210fedcba9876543210"};

TEST(ProblemReport, KindsAreExact) {
  EXPECT_EQ(problem_kind_title("connects_then_drops"), "It connects, then drops");
  EXPECT_EQ(problem_kind_title("other"), "Something else");
  EXPECT_EQ(problem_kind_title("Other"), std::nullopt);
  EXPECT_EQ(problem_kind_title(""), std::nullopt);
  // The kind is looked at first, even with an address that would fail.
  const auto r = send_problem_report(kContext, "Other", "", "a@b.com", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ReportError{std::nullopt, "Pick what went wrong."}));
}

// Tabs and control characters go, inner line breaks stay, the ends are trimmed, and the rest is
// cut to 2000 code points.
TEST(ProblemReport, NoteCleaning) {
  const std::string printable2000(2000, 'x');
  // Holds a tab before the first letter and before every seventh after it, 286 tabs and 2000
  // letters in all. All the letters must survive, which shows that removed characters do not use
  // up the limit.
  std::string with_tabs;
  for (int i = 0; i < 2000; ++i)
    with_tabs += (i % 7 == 0 ? "\t" : "") + std::string(1, 'y');
  const std::pair<std::string, std::string> cases[] = {
      {"  \n \n ", ""},
      {"a\tb", "ab"},
      {"\t\tline one\nline two\r\n", "line one\nline two"},
      {"bell\x07 del\x7f c1\xc2\x85!", "bell del c1!"},
      {std::string(2500, 'z'), std::string(2000, 'z')},
      {with_tabs, std::string(2000, 'y')},
      {"\u00e9\u65e5", "\u00e9\u65e5"},
  };
  for (const auto& [note, cleaned] : cases)
    EXPECT_EQ(clean_report_note(note), cleaned) << note.substr(0, 40);
  // Code points, not bytes, are counted.
  std::string wide;
  // 2100 two-byte characters are 4200 bytes; cut to 2000 characters they are 4000 bytes, so a
  // limit counted in bytes would fail here.
  for (int i = 0; i < 2100; ++i)
    wide += "\u00e9";
  EXPECT_EQ(clean_report_note(wide).size(), 4000u);
}

// An accepted address comes back as typed apart from outer whitespace: capitals and non-ASCII
// domains stay as they are, although the check converts the domain internally.
TEST(ReplyEmail, Rules) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 254 bytes in all: "a@" + 4 labels of 60 + 3 dots + ".com"... built to the exact length.
  std::string long_ok = "a@" + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                        std::string(60, 'd') + "." + std::string(60, 'e') + ".com";
  // The text so far has 249 bytes (2 + 240 + 3 + 4), so five letters go in front; one more makes
  // long_bad 255 bytes.
  long_ok.insert(0, std::string(254 - long_ok.size(), 'l'));
  ASSERT_EQ(long_ok.size(), 254u);
  const std::string long_bad = "l" + long_ok;

  struct Case {
    std::string text;
    // Two levels of optional tell three outcomes apart: an empty outer one is a refusal, an empty
    // inner one is a blank field accepted without an address, and a full inner one is the address
    // returned.
    std::optional<std::optional<std::string>> expected;  // none: fails
  };
  const Case cases[] = {
      {"   ", std::optional<std::string>()},
      {"  ana@example.com\n", std::optional<std::string>("ana@example.com")},
      {"Ana.B+tag@Example.COM", std::optional<std::string>("Ana.B+tag@Example.COM")},
      {"jos\u00e9@b\u00fccher.de", std::optional<std::string>("jos\u00e9@b\u00fccher.de")},
      {"x@\u65e5\u672c.jp", std::optional<std::string>("x@\u65e5\u672c.jp")},
      {"x@" + label63 + ".com", std::optional<std::string>("x@" + label63 + ".com")},
      {long_ok, std::optional<std::string>(long_ok)},
      {"ab--cd@ab--cd.com", std::optional<std::string>("ab--cd@ab--cd.com")},
      {"noat", std::nullopt},
      {"a@", std::nullopt},
      {"@b.com", std::nullopt},
      {"a@b@c.com", std::nullopt},
      {"a@b.com.", std::nullopt},
      {"a@.b.com", std::nullopt},
      {"a@b..com", std::nullopt},
      {"a@-b.com", std::nullopt},
      {"a@b-.com", std::nullopt},
      {"a b@c.com", std::nullopt},
      {"a@b\u00a0c.com", std::nullopt},
      {"a\x01@b.com", std::nullopt},
      {"a(b)@c.com", std::nullopt},
      {"a@b_c.com", std::nullopt},
      {"x@" + label64 + ".com", std::nullopt},
      {long_bad, std::nullopt},
      {"a@xn--zz.com", std::nullopt},        // not a valid "xn--" label
      {"a@\u2603.net", std::nullopt},        // a symbol IDNA 2008 does not allow
      {"a@ab--\u65e5.jp", std::nullopt},  // IDNA 2008: no "--" in the 3rd and 4th place
  };
  for (const auto& c : cases) {
    const auto r = check_reply_email(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), (ReportError{std::nullopt, std::string(kBadReplyEmail)}));
    }
  }
}

// The address, the adapter and tunnel names and the phone's name are set so that the exact JSON
// proves none of them gets into a snapshot. A tunnel shows only as "vpn":true, and the connection
// time only as an age, here 1090 - 1000 = 90 seconds.
TEST(ProblemReport, CheckSnapshotLeavesNamesOut) {
  ConnectionCheck check;
  check.address = "192.168.1.20";
  check.adapter = "wlan0";
  check.vpn = "utun3";
  check.listening = true;
  check.input = InputPermission::allowed;
  check.last = LastConnection{"Ana's Pixel", 1000, false};
  EXPECT_EQ(check_snapshot(check, 1090).dump(),
            R"({"airdrop_everyone":false,"failed":["vpn","local_network"],"firewall":"unknown",)"
            R"("last":{"connected":false,"seconds_ago":90},"listening":true,)"
            R"("network":{"medium":"other","profile":"none"},)"
            R"("permissions":{"input":true,"network":false},"vpn":true})");
  // A connection time later than the current time, and a current time that is unknown, both give 0
  // rather than a negative or missing age.
  EXPECT_EQ(check_snapshot(check, 900)["last"]["seconds_ago"], 0);
  EXPECT_EQ(check_snapshot(check, std::nullopt)["last"]["seconds_ago"], 0);
  check = ConnectionCheck{};
  check.input = InputPermission::not_applicable;
  const json bare = check_snapshot(check, 1);
  EXPECT_TRUE(bare["network"].is_null() && bare["permissions"].is_null() && bare["last"].is_null());
  EXPECT_EQ(bare["vpn"], false);
}

// Points the report options and the telemetry at two TLS servers whose certificates come from one
// test authority. Each test gets its own data folder, removed with its content by the destructor.
class ProblemReportSendTest : public ::testing::Test {
 protected:
  ProblemReportSendTest() {
    std::string pattern = (fs::temp_directory_path() / "ov-report-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the pattern has to be a writable string;
    // folder_ keeps its own copy of the finished name.
    folder_ = ::mkdtemp(pattern.data());
    options_.service.dsn = "https://0123456789abcdef0123456789abcdef@" + reports_.host() + "/42";
    options_.service.http = http_options();
    options_.event.trail = &trail_;
    options_.event.has_updater_key = false;
    options_.event.now = [] { return std::chrono::system_clock::time_point(1'700'000'123s); };
    options_.new_event_id = [] { return std::string(kEventId); };
    std::ofstream(folder_ / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
    options_.os_release = folder_ / "os-release";
  }
  ~ProblemReportSendTest() override { fs::remove_all(folder_); }

  http::PostOptions http_options() const {
    http::PostOptions o;
    o.test_ca_pem = ca_.cert_pem();
    o.test_no_proxy = true;
    o.limit = 5s;
    return o;
  }
  std::shared_ptr<Telemetry> telemetry() {
    TelemetryOptions o;
    o.service.host = analytics_.host();
    o.service.api_key = "phc_test";
    o.service.http = http_options();
    o.os_version = OsVersionNumbers{14, 2, 0};
    return new_telemetry(folder_, false, std::move(o));
  }
  // Gives one string per recorded post: the event name, a space and the properties as compact
  // JSON, ready to be searched for fragments. Flush the telemetry first, or events may still be on
  // their way.
  std::vector<std::string> usage_events() const {
    std::vector<std::string> out;
    for (const auto& r : analytics_.requests()) {
      const json body = json::parse(r.body);
      out.push_back(body["event"].get<std::string>() + " " + body["properties"].dump());
    }
    return out;
  }
  // The three lines of the one envelope the report server got.
  std::vector<json> envelope() const {
    const auto requests = reports_.requests();
    // A function that returns a value cannot use ASSERT, so a wrong count is only recorded here,
    // and the empty case returns before requests[0] is read.
    EXPECT_EQ(requests.size(), 1u);
    std::vector<json> lines;
    if (requests.empty())
      return lines;
    std::string_view body = requests[0].body;
    while (!body.empty()) {
      // The last line may lack a newline: substr then takes the rest and remove_prefix empties the
      // view, which ends the loop.
      const auto end = body.find('\n');
      lines.push_back(json::parse(body.substr(0, end)));
      body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    }
    return lines;
  }

  fs::path folder_;
  BreadcrumbTrail trail_{[] { return std::chrono::system_clock::time_point(1'700'000'000s); }};
  ProblemReportOptions options_;
  // Must stay ahead of the two servers: members are built in declaration order, and both servers
  // take certificates from ca_ in their initialisers.
  TestCa ca_;
  LoopbackHttpsServer reports_{ca_.issue({"127.0.0.1"})};
  LoopbackHttpsServer analytics_{ca_.issue({"127.0.0.1"})};
};

TEST_F(ProblemReportSendTest, TheEnvelopeCarriesTitleNoteCheckAndTrail) {
  trail_.push("paired");
  trail_.push("session_end:timeout");
  const json snapshot = {{"listening", true}, {"failed", json::array({"no_phone"})}};
  const auto code = send_problem_report(kContext, "connects_then_drops", "\tIt drops\r\nafter a minute  ",
                                        "  ana@example.com ", snapshot, options_);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, "0badc0de");

  const auto lines = envelope();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (json{{"event_id", kEventId}}));
  EXPECT_EQ(lines[1], (json{{"type", "feedback"}}));
  const json& event = lines[2];
  EXPECT_EQ(event["type"], "feedback");
  EXPECT_EQ(event["contexts"]["feedback"],
            (json{{"message", "It connects, then drops. Report code 0badc0de.\n\nIt drops\nafter a minute"},
                  {"source", "custom"},
                  {"contact_email", "ana@example.com"}}));
  EXPECT_EQ(event["contexts"]["os"], (json{{"name", "Linux"}, {"version", "Debian GNU/Linux 12"}}));
  EXPECT_EQ(event["tags"], (json{{"area", "problem_report"}, {"kind", "connects_then_drops"},
                                 {"report_code", "0badc0de"}, {"install_channel", "local"}}));
  EXPECT_EQ(event["extra"], (json{{"check", snapshot}}));
  // Crumbs come oldest first, so index 1 is the one pushed last.
  ASSERT_EQ(event["breadcrumbs"]["values"].size(), 2u);
  EXPECT_EQ(event["breadcrumbs"]["values"][1]["message"], "session_end:timeout");
  EXPECT_EQ(event["event_id"], kEventId);
}

TEST_F(ProblemReportSendTest, ABlankNoteAndNoAddress) {
  // A note and an address of whitespace only leave no trace: the message ends after the code, and
  // there is no contact_email key at all.
  const auto code = send_problem_report(kContext, "other", " \n\n ", "   ", json::object(), options_);
  ASSERT_TRUE(code);
  const json feedback = envelope().at(2)["contexts"]["feedback"];
  EXPECT_EQ(feedback, (json{{"message", "Something else. Report code 0badc0de."}, {"source", "custom"}}));
}

TEST_F(ProblemReportSendTest, TheCommandSendsWhileStatisticsAreOffWithoutAUsageEvent) {
  std::ofstream(folder_ / "telemetry-off") << "1";
  auto t = telemetry();
  int checks = 0;
  const auto answer = send_report({"not_found", "note", std::nullopt}, *t,
                                  [&] {
                                    ++checks;
                                    return ConnectionCheck{};
                                  },
                                  options_);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, "0badc0de");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(reports_.requests().size(), 1u);
  EXPECT_EQ(envelope().at(2)["extra"]["check"]["failed"],
            json::array({"listening", "accessibility", "local_network", "no_phone"}));
  // This system and its distribution, whatever version the usage statistics carry.
  EXPECT_EQ(envelope().at(2)["contexts"]["os"], (json{{"name", "Linux"}, {"version", "Debian GNU/Linux 12"}}));
  // The sender answers a flush even while the marker exists, and only after handling what was
  // queued earlier. An empty list here therefore means that no event was posted, not that one is
  // still under way.
  ASSERT_TRUE(flush_telemetry(*t, 5s));
  EXPECT_TRUE(analytics_.requests().empty());
}

// Three calls leave two usage events: one for the report sent, one for the 429 answer with the
// reason rate_limited, and none for the refused address.
TEST_F(ProblemReportSendTest, TheCommandsUsageEvents) {
  auto t = telemetry();
  const auto check = [] { return ConnectionCheck{}; };
  ASSERT_TRUE(send_report({"other", "  ", std::nullopt}, *t, check, options_));

  reports_.set_behaviour(Behaviour{.status = 429});
  const auto limited = send_report({"other", "x", std::nullopt}, *t, check, options_);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text, "The report was not accepted. Try again later.");

  const auto bad_mail = send_report({"other", "x", "not an address"}, *t, check, options_);
  ASSERT_FALSE(bad_mail);
  EXPECT_EQ(bad_mail.error().text, kBadReplyEmail);

  ASSERT_TRUE(flush_telemetry(*t, 5s));
  const auto events = usage_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("desktop_report_sent ")) << events[0];
  EXPECT_NE(events[0].find(R"("has_note":false)"), std::string::npos);
  EXPECT_NE(events[0].find(R"("kind":"other")"), std::string::npos);
  EXPECT_TRUE(events[1].starts_with("desktop_report_failed ")) << events[1];
  EXPECT_NE(events[1].find(R"("reason":"rate_limited")"), std::string::npos);
}

}  // namespace
}  // namespace ov
