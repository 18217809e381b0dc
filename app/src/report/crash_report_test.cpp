/*
 * Checks crash reports from outside, by starting a helper program that dies in a chosen way and
 * looking at what a loopback HTTPS server received. Each run passes the helper a mode, a data
 * folder, the service address and the certificate to trust, then collects the ending signal, both
 * output streams and the time taken. The server belongs to the fixture and keeps its requests, so
 * tests with several runs count from the number seen before each run. The last two tests build the
 * event and the reporter in this process, without sending.
 */
#include "report/crash_report.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/testing/loopback_https_server.h"
#include "telemetry/telemetry.h"

// Declared at global scope, outside the namespace, so that it names the C library's variable.
extern char** environ;

namespace ov {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackHttpsServer;
using http::testing::Mode;
using http::testing::TestCa;
using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HelperRun {
  int signal = 0;  // the signal that ended the helper, 0 when it exited
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

class CrashReportTest : public ::testing::Test {
 protected:
  CrashReportTest() {
    std::string pattern = (fs::temp_directory_path() / "ov-crash-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    // The server's certificate is issued by this authority, and the helper gets the path of this
    // file.
    std::ofstream(folder_ / "ca.pem") << ca_.cert_pem();
  }
  ~CrashReportTest() override { fs::remove_all(folder_); }

  std::string dsn() const {
    return "https://0123456789abcdef0123456789abcdef@" + server_.host() + "/7";
  }

  // Needs a process of its own because the tested faults end it. Output goes to files, so nobody
  // has to drain a pipe while the helper runs.
  HelperRun run_helper(const std::string& mode) {
    const std::string out = (folder_ / "out.txt").string();
    const std::string err = (folder_ / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string folder = folder_.string();
    const std::string ca = (folder_ / "ca.pem").string();
    const std::string service = dsn();
    // Holds pointers into the strings above, which must live until the spawn call; the null entry
    // ends the list.
    const char* argv[] = {CRASH_HELPER_PATH, mode.c_str(), folder.c_str(),
                          service.c_str(),   ca.c_str(),   nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, CRASH_HELPER_PATH, &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    HelperRun run;
    // posix_spawn returns the error number itself. The empty result has signal 0, so a caller that
    // expects SIGABRT fails too.
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start the helper: " << spawned;
      return run;
    }
    int status = 0;
    for (;;) {
      // With WNOHANG the call returns 0 while the helper is running, which leaves room for the
      // time limit below.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid)
        break;
      // A hung helper is killed and then reaped with a blocking wait. Its signal then reads
      // SIGKILL, so the caller's check for SIGABRT fails as well.
      if (std::chrono::steady_clock::now() - start > 20s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the helper hung";
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    run.took = std::chrono::steady_clock::now() - start;
    // The signal number has a meaning only when a signal ended the process.
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  // The one envelope the server received, split into its three lines.
  std::vector<json> only_envelope() const {
    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    // The expectation above does not stop the function, and the body is read from index 0 next.
    if (requests.size() != 1)
      return {};
    std::vector<json> lines;
    // A view into the local copy of the requests, which has to outlive the loop.
    std::string_view body = requests[0].body;
    EXPECT_TRUE(body.ends_with('\n'));
    while (!body.empty()) {
      const auto end = body.find('\n');
      lines.push_back(json::parse(body.substr(0, end)));
      // A last line without a newline uses up the whole rest. Adding 1 to npos would wrap to 0,
      // remove nothing and loop for ever.
      body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    }
    EXPECT_EQ(lines.size(), 3u);
    return lines;
  }

  fs::path folder_;
  TestCa ca_;
  // Initialized from ca_, so it must stay declared after it.
  LoopbackHttpsServer server_{ca_.issue({"127.0.0.1"})};
};

TEST_F(CrashReportTest, FaultSendsOneFatalReportAndEndsTheProcess) {
  const HelperRun run = run_helper("fault");
  EXPECT_EQ(run.signal, SIGABRT);
  // The report does not replace the usual message on standard error.
  EXPECT_NE(run.err.find("broken invariant: test"), std::string::npos) << run.err;

  const auto lines = only_envelope();
  ASSERT_EQ(lines.size(), 3u);
  const json& event = lines[2];
  // The envelope's first line repeats the id of the event and carries nothing else; the second
  // gives the type.
  EXPECT_EQ(lines[0], json({{"event_id", event["event_id"]}}));
  EXPECT_EQ(lines[1], json({{"type", "event"}}));
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["message"], json({{"formatted", "panic: broken invariant: test"}}));
  // The text starts after the first '=', and the length is the newline's index minus 6. That fits
  // a first line with its '=' at index 5: with the newline at 20, the value is the 14 characters
  // from 6 to 19.
  const std::string place = run.out.substr(run.out.find('=') + 1, run.out.find('\n') - 6);
  EXPECT_EQ(event["extra"], json({{"place", place}}));
  // The build machine's folders stay out of reports: the place starts at the source tree.
  EXPECT_TRUE(place.starts_with("app/src/report/testing/crash_helper.cpp:")) << place;
  EXPECT_EQ(event["tags"], json({{"area", "panic"}, {"install_channel", "local"}}));
  EXPECT_EQ(event["user"], json({{"id", "0123456789abcdef0123456789abcdef"}}));
  EXPECT_EQ(event["release"], "orvanel-desktop@1.1.0");
  const json& values = event["breadcrumbs"]["values"];
  // The trail holds 60 lines, from line-3 to line-62, so the two oldest have been dropped.
  ASSERT_EQ(values.size(), 60u);
  EXPECT_EQ(values.front()["message"], "line-3");
  EXPECT_EQ(values.back()["message"], "line-62");
}

TEST_F(CrashReportTest, ExceptionEscapingAThreadSendsOneReport) {
  struct Case {
    const char* mode;
    const char* formatted;
  };
  // An exception that is not a std::exception has no text to read, so the message keeps its
  // default "panic" and the report says "panic: panic".
  for (const Case c :
       {Case{"throw", "panic: escaped from a thread"}, Case{"throw_other", "panic: panic"}}) {
    server_.set_behaviour({});
    const std::size_t before = server_.requests().size();
    const HelperRun run = run_helper(c.mode);
    EXPECT_EQ(run.signal, SIGABRT) << c.mode;
    // The handling installed before ours still ran.
    EXPECT_NE(run.err.find("terminate called"), std::string::npos) << run.err;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.mode;
    const std::string& body = requests.back().body;
    // Skips two newlines to reach the third line of the envelope, the event itself.
    const json event = json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1));
    EXPECT_EQ(event["message"]["formatted"], c.formatted);
    EXPECT_EQ(event["extra"]["place"], "unknown");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["breadcrumbs"]["values"].size(), 60u);
  }
}

TEST_F(CrashReportTest, FaultsOnTwoThreadsAtOnceEachSendTheirReport) {
  for (const char* mode : {"two_faults", "fault_and_throw"}) {
    // The server holds back its answers, so the first report cannot finish and let the process end
    // before the second has arrived.
    server_.set_behaviour({.mode = Mode::stall_after_request});
    const std::size_t before = server_.requests().size();
    // run_helper blocks this thread, so another one releases the server once both requests are in.
    // After ten seconds it releases it anyway, and the count below then shows what was missing.
    std::thread answer([&] {
      (void)server_.wait_for_requests(before + 2, 10s);
      server_.release();
    });
    const HelperRun run = run_helper(mode);
    answer.join();
    EXPECT_EQ(run.signal, SIGABRT) << mode;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 2) << mode << run.err;
    // The two reports may arrive in either order, and a multiset still tells a doubled report from
    // two different ones.
    std::multiset<std::string> messages;
    for (std::size_t i = before; i < requests.size(); ++i) {
      const std::string& body = requests[i].body;
      const json event = json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1));
      messages.insert(event["message"]["formatted"].get<std::string>());
    }
    EXPECT_EQ(messages, (std::multiset<std::string>{"panic: first thread", "panic: second thread"}))
        << mode;
  }
}

TEST_F(CrashReportTest, TelemetryOffSendsNothingButTheFaultStillEndsTheProcess) {
  // An empty file is enough, since its presence alone switches reports off.
  std::ofstream(folder_ / "telemetry-off");
  for (const char* mode : {"fault", "throw"}) {
    const HelperRun run = run_helper(mode);
    EXPECT_EQ(run.signal, SIGABRT) << mode;
    EXPECT_FALSE(run.err.empty()) << mode;
  }
  EXPECT_NE(run_helper("fault").err.find("broken invariant: test"), std::string::npos);
  // Stronger than having no requests: the helper did not even connect.
  EXPECT_TRUE(server_.connections().empty());
}

TEST_F(CrashReportTest, FaultWhileTheTrailIsLockedStillReportsWithoutLines) {
  // In both modes the bounded read of the trail yields nothing. It gives up at once when the
  // faulting thread holds the lock itself, and after trail_wait, 500 ms by default, when another
  // thread does.
  for (const char* mode : {"fault_in_trail", "trail_held_elsewhere"}) {
    server_.set_behaviour({});
    const std::size_t before = server_.requests().size();
    const HelperRun run = run_helper(mode);
    EXPECT_EQ(run.signal, SIGABRT) << mode;
    // Well under the 20-second limit of run_helper, so a long wait for the lock fails here before
    // it counts as a hang.
    EXPECT_LT(run.took, 5s) << mode;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << mode;
    EXPECT_NE(requests.back().body.find(R"("breadcrumbs":{"values":[]})"), std::string::npos)
        << mode;
  }
}

TEST(CrashEventTest, PlaceAndMessageComeFromTheFault) {
  EXPECT_EQ(fault_place({"x", "src/frame/frame_reader.cpp", 12}), "src/frame/frame_reader.cpp:12");
  EXPECT_EQ(fault_place({"x", "", 0}), "unknown");

  BreadcrumbTrail trail;
  trail.push("refused:not_paired");
  PanicReporter reporter;
  reporter.context = {"1.1.0", "production", "Debian GNU/Linux 12", "id"};
  EventOptions options;
  // The event reads this trail instead of the shared one, which makes the single line counted
  // below certain.
  options.trail = &trail;
  // With an updater key and the production environment the install channel is "direct"; the
  // helper's report above has "local".
  options.has_updater_key = true;
  const json event = build_crash_event(reporter, {"bad state", "a.cpp", 3}, options);
  EXPECT_EQ(event["message"], json({{"formatted", "panic: bad state"}}));
  EXPECT_EQ(event["extra"], json({{"place", "a.cpp:3"}}));
  EXPECT_EQ(event["tags"], json({{"area", "panic"}, {"install_channel", "direct"}}));
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["contexts"]["os"], json({{"name", "Linux"}, {"version", "Debian GNU/Linux 12"}}));
  EXPECT_EQ(event["breadcrumbs"]["values"].size(), 1u);
  EXPECT_FALSE(event.contains("type"));
}

TEST(CrashEventTest, ReporterCopiesTheTelemetryContext) {
  std::string pattern = (fs::temp_directory_path() / "ov-crash-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  TelemetryOptions options;
  options.service.host.clear();  // nothing is sent, whatever the build names
  // These numbers must not show up in the report, whose system version is read from the os-release
  // file.
  options.os_version = OsVersionNumbers{14, 2, 0};
  const auto telemetry = new_telemetry(folder, false, std::move(options));
  // The expected "Ubuntu 24.04" is NAME joined with VERSION_ID. PRETTY_NAME would have added
  // "LTS".
  std::ofstream(folder / "os-release") << "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n";
  const PanicReporter reporter = panic_reporter(*telemetry, folder / "os-release");
  EXPECT_EQ(reporter.context.version, "1.1.0");
  EXPECT_EQ(reporter.context.environment, "test_lab");
  EXPECT_EQ(reporter.context.os_version, "Ubuntu 24.04");
  // Without a file that names the distribution, the kernel's release.
  EXPECT_TRUE(panic_reporter(*telemetry, folder / "missing").context.os_version.starts_with("Linux "));
  EXPECT_EQ(reporter.context.user_id, telemetry->distinct_id());
  // The marker path lies in the telemetry's own data folder, so one file governs both.
  EXPECT_EQ(reporter.off_marker, folder / "telemetry-off");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ov
