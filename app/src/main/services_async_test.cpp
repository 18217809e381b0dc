// The asynchronous commands the desktop services answer, called as the pages call them: update
// checks against a loopback HTTPS site with a key made for the test, problem reports to a
// loopback report server, and the gamepad-driver commands with a step the test holds.
#include "main/services_async.h"

#include <future>

#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"
#include "http/testing/test_pki.h"
#include "i18n/language_settings.h"
#include "i18n/string_table.h"
#include "main/program_fixture.h"
#include "updates/fetch.h"
#include "updates/testing/minisign_signer.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Stands in for the real installer: the package file is a real one in the temporary folder, but
// install() changes nothing on disk.
class RecordingInstaller final : public updates::Installer {
 public:
  Result<updates::PackageFile, updates::InstallError> package_file() override {
    auto file = updates::PackageFile::create_in(std::filesystem::temp_directory_path());
    if (!file)
      return updates::InstallError(file.error());
    return std::move(file).value();
  }
  updates::InstallStatus install(const updates::PackageFile&, const updates::StopCheck&) override {
    return {};
  }
};
// Keeps an install from restarting the test process through the shell.
class RecordingRestarter final : public updates::Restarter {
 public:
  void restart() override {}
};

// Runs the whole program with its update site and report server on loopback. The program is
// stopped in this class's destructor because the servers are members here: they are gone by the
// time the base class's destructor runs.
class AsyncCommandsTest : public ProgramFixture {
 protected:
  // The update loop and the report sender talk to these sites until the program ends.
  ~AsyncCommandsTest() override { stop_program(); }

  // Fits both the GET and the POST options, which share these three fields. The limit bounds a
  // request that hangs, the test's own authority lets the loopback certificates pass, and a proxy
  // set on the machine is not used.
  template <class Options>
  Options loopback() const {
    Options o;
    o.limit = 5s;
    o.test_ca_pem = ca_.cert_pem();
    o.test_no_proxy = true;
    return o;
  }

  // One flag sets the key of the update settings and what reports say about it, so the two agree.
  // The check is a fixed record, so a report does not depend on the machine's network.
  AsyncServiceOptions options(bool keyed) {
    AsyncServiceOptions o;
    o.updates.settings.key = keyed ? signer_.public_key_text() : "";
    o.updates.settings.base_address = site_.url("/dl/desktop/");
    o.updates.settings.platform_key = "linux-x86_64";
    o.updates.fetch = updates::https_fetch(loopback<http::GetOptions>());
    o.updates.translate = [](std::string_view key) { return i18n::translate(key); };
    o.installer = std::make_shared<RecordingInstaller>();
    o.restarter = std::make_shared<RecordingRestarter>();
    o.report.service.dsn = "https://0123456789abcdef0123456789abcdef@" + reports_.host() + "/42";
    o.report.service.http = loopback<http::PostOptions>();
    o.report.event.has_updater_key = keyed;
    o.check = [](AppHandle&) {
      ov::ConnectionCheck check;
      check.listening = true;
      return check;
    };
    return o;
  }

  void start_with(AsyncServiceOptions async, ProgramOptions program) {
    // The commands have to be in the table before start(), which takes the services from
    // services_override_.
    services_override_ = test_services();
    add_async_commands(*services_override_, std::move(async));
    start(std::move(program));
    // The handle owns the update loop alone, so that it ends with the handle.
    services_override_.reset();
  }

  // Publishes a manifest that offers the given version for linux-x86_64, the platform key set in
  // options(). Only the manifest has a route; the package is signed but not served, as these tests
  // stop before a download. A second call replaces the first manifest.
  void serve_update(const std::string& version) {
    const std::string package = "package bytes";
    Json manifest = {{"version", version},
                     {"protocol", 3},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", site_.url("/dl/desktop/v3/orvanel-desktop.tar.gz")},
                         {"signature", signer_.sign(package)}}}}}};
    http::testing::Behaviour behaviour;
    behaviour.routes = {{"/dl/desktop/v3/latest.json", http::testing::Reply{200, manifest.dump(), {}}}};
    site_.set_behaviour(std::move(behaviour));
  }

  std::size_t update_events() const {
    std::size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : shell_.emitted())
      count += e.event == "update-changed";
    return count;
  }

  // The order matters: members are built from top to bottom, and both servers ask ca_ for their
  // certificate, so it has to come before them.
  updates::testing::TestSigner signer_;
  http::testing::TestCa ca_;
  http::testing::LoopbackHttpsServer site_{ca_.issue({"127.0.0.1"})};
  http::testing::LoopbackHttpsServer reports_{ca_.issue({"127.0.0.1"})};
};

TEST_F(AsyncCommandsTest, WithoutAnUpdaterKeyNothingIsCheckedAndTheCommandsSaySo) {
  serve_update("1.2.0");
  start_with(options(false), test_options());
  settle();
  EXPECT_EQ(call("update_status"),
            R"({"channel":"local","current":"1.1.0","available":null,"automatic":true,)"
            R"("publisher":null,"trust":"none"})");
  EXPECT_EQ(call("check_update"), "Updates are unavailable for this installation.");
  EXPECT_EQ(call("install_update", R"({"version":"1.2.0"})"),
            "Updates are unavailable for this installation.");
  // The site offers 1.2.0 while the program is 1.1.0, so an update was there to be found; the
  // empty request list shows that the missing key stopped the check before any fetch.
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(update_events(), 0u);
}

TEST_F(AsyncCommandsTest, ABuildWithAKeyChecksAtStartAndThePagesHearOfTheUpdate) {
  serve_update("1.2.0");
  ProgramOptions program = test_options();
  // The key is needed in two places: setup reads this one to decide whether to start the loop,
  // while the settings from options(true) let the loop and the commands check.
  program.updater_key = signer_.public_key_text();
  start_with(options(true), program);
  // The daily loop's first check runs at start.
  for (int i = 0; i < 500 && update_events() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  // One check makes one request and sends one event. The wait above ends after about 5 seconds
  // (500 times 10 ms), so a loop that never checks fails here instead of hanging.
  EXPECT_EQ(update_events(), 1u);
  EXPECT_EQ(site_.requests().size(), 1u);
  EXPECT_EQ(Json::parse(call("update_status"))["available"], "1.2.0");

  // The newer manifest moves the pending version from 1.2.0 to 1.3.0. That is why the install of
  // 1.2.0 is refused further down, although it was on offer a moment ago.
  serve_update("1.3.0");
  EXPECT_EQ(call("check_update"), "null");
  EXPECT_EQ(update_events(), 2u);
  EXPECT_EQ(call("update_status"),
            R"({"channel":"direct","current":"1.1.0","available":"1.3.0","automatic":true,)"
            R"("publisher":null,"trust":"updater"})");
  // A version other than the pending one is not installed.
  EXPECT_EQ(call("install_update", R"({"version":"1.2.0"})"),
            "Check for updates again before installing.");
}

TEST_F(AsyncCommandsTest, AProblemReportGoesToTheReportServerAndAnswersItsCode) {
  start_with(options(false), test_options());
  settle();
  // An unknown kind is refused before anything is sent.
  EXPECT_EQ(call("send_report", R"({"kind":"lost","note":"x","replyEmail":null})"),
            "Pick what went wrong.");
  EXPECT_TRUE(reports_.requests().empty());

  const std::string code =
      call("send_report", R"({"kind":"not_found","note":"  It never shows  ","replyEmail":null})");
  ASSERT_EQ(code.size(), 10u) << code;  // eight hex digits, quoted
  ASSERT_EQ(reports_.requests().size(), 1u);
  const std::string envelope = reports_.requests()[0].body;
  EXPECT_NE(envelope.find("It never shows"), std::string::npos);
  // The code shown to the person is also in the envelope, which ties the two together; substr(1,
  // 8) leaves out the quotes.
  EXPECT_NE(envelope.find(code.substr(1, 8)), std::string::npos);
}

// The page shows a report's failure as it comes: in the person's language, as update errors are.
TEST_F(AsyncCommandsTest, AReportsFailureComesInThePersonsLanguage) {
  AsyncServiceOptions async = options(false);
  async.report.service.dsn = "";  // a build that sends no reports
  start_with(std::move(async), test_options());
  settle();
  ASSERT_EQ(call("set_language", R"({"choice":"ja"})"), "null");
  const auto ja = [](const char* key) { return i18n::lookup_string("ja", key); };
  // The three calls walk through the checks in their order: kind, then reply address, then whether
  // the build can send. Each call is valid up to the check it is meant to fail, so each gets a
  // different message.
  EXPECT_EQ(call("send_report", R"({"kind":"lost","note":"","replyEmail":null})"), ja("report.pick"));
  EXPECT_EQ(call("send_report", R"({"kind":"other","note":"","replyEmail":"not an address"})"),
            ja("report.error.email"));
  EXPECT_EQ(call("send_report", R"({"kind":"other","note":"","replyEmail":null})"),
            ja("report.error.no_dsn"));
  // Guards the comparisons above: if the Japanese table lacked the text and gave the English one,
  // they would pass without any translation.
  EXPECT_NE(ja("report.error.no_dsn"), "This build does not send reports.");
  // translate() takes no handle, so the choice belongs to the process; it is put back for the
  // tests that follow.
  ASSERT_EQ(call("set_language", R"({"choice":"system"})"), "null");
  EXPECT_TRUE(reports_.requests().empty());
}

// Holds the first change inside its step, so that the second and third commands surely arrive
// while it is running.
TEST_F(AsyncCommandsTest, OneGamepadDriverChangeAtATime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  auto async = options(false);
  async.gamepad_change = [&]() -> Status {
    // Set before the wait: once the test sees it, the first command is inside its step and the
    // driver counts as busy.
    entered = true;
    released.wait();
    return fail("The gamepad driver is for Windows.");
  };
  start_with(std::move(async), test_options());
  settle();

  // invoke() does not wait for the answer, unlike call(), so the test can go on while the command
  // blocks. The loop below gives it about 2.5 seconds to enter the step.
  auto first = shell_.invoke("install_gamepad_driver", "{}");
  for (int i = 0; i < 500 && !entered; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(entered);
  EXPECT_EQ(call("uninstall_gamepad_driver"), "The driver is being changed already.");
  EXPECT_EQ(call("install_gamepad_driver"), "The driver is already being installed.");
  // Only after both refusals: released earlier, the first change could end and the others would
  // run the step themselves.
  release.set_value();
  auto answer = first.wait(5s);
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().text, "The gamepad driver is for Windows.");
  EXPECT_TRUE(emitted("changed"));
  // A failed change must clear the flag too, or no later change could start before the program
  // restarts.
  EXPECT_FALSE(handle_->app()->gamepad_busy.load());
}

}  // namespace
}  // namespace ov::app
