#include "main/setup.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"
#include "http/testing/test_pki.h"
#include "main/program_fixture.h"
#include "main/quit.h"
#include "main/system_name.h"
#include "server/pairing_ops.h"
#include "server/update_hold.h"
#include "simulator/phone_sim.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SetupTest : public ProgramFixture {};

// Polls `done` until it holds or `limit` has passed.
bool eventually_true(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(SetupTest, FirstRunWritesItsFilesShowsTheMainWindowAndSwitchesStartAtLoginOn) {
  start();
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  EXPECT_EQ(fs::file_size(data_ / "warning.png"), 1042u);
  EXPECT_EQ(app().warning_picture, data_ / "warning.png");
  EXPECT_TRUE(fs::exists(data_ / "identity.bin"));
  EXPECT_EQ(read_value_file(data_ / "telemetry-id")->size(), 32u);
  EXPECT_EQ(shell_.login_item_calls(), std::vector<bool>{true});
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  EXPECT_TRUE(shell_.window(shell::kMainWindow).focused);
  EXPECT_EQ(shell_.tray_tooltip(), "Orvanel: waiting for a Wi-Fi connection");
  EXPECT_TRUE(fs::exists(data_ / "icons/hicolor/scalable/status/orvanel-tray-connected-symbolic.svg"));
  EXPECT_EQ(shell_.activation_policies().back(), shell::ActivationPolicy::regular);
  EXPECT_EQ(shell_.tray_visible(), true);
  EXPECT_TRUE(server().preset_mirror.load());
  EXPECT_FALSE(server().discovery_enabled.load());
  EXPECT_FALSE(app().network_asked.load());
  EXPECT_TRUE(wait_listening());
}

TEST_F(SetupTest, ALaterRunLeavesTheLoginItemAloneAndReadsTheSettingsFiles) {
  fs::create_directories(data_);
  std::ofstream(data_ / "identity.bin");  // any content: only its presence is asked here
  std::ofstream(data_ / "place") << "  dock\n";
  std::ofstream(data_ / "name") << " \t\n";
  std::ofstream(data_ / "network-asked") << "1";
  std::ofstream(data_ / "telemetry-id") << "not-hex-but-exactly-32-bytes-lon";
  fs::remove(data_ / "identity.bin");
  // A real identity from a first run in this HOME.
  start();
  handle_.reset();
  shell_.clear_window_calls();
  shell_.window(shell::kMainWindow).visible = false;
  hidden_ = true;
  start();
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  EXPECT_EQ(shell_.login_item_calls().size(), 1u);  // only the first run's
  EXPECT_EQ(app().place.get(), "dock");
  EXPECT_EQ(shell_.activation_policies().back(), shell::ActivationPolicy::regular);
  EXPECT_EQ(shell_.tray_visible(), false);
  EXPECT_EQ(server().computer_name(), "Test Desk");
  EXPECT_TRUE(server().discovery_enabled.load());
  EXPECT_TRUE(app().network_asked.load());
  EXPECT_EQ(app().telemetry->distinct_id(), "not-hex-but-exactly-32-bytes-lon");
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);  // --hidden
}

// The applications menu gets a launcher with the program's icons, and it and the login item name
// the program file where it is after the repair at start (which may have moved its folder),
// and again after the program moved.
TEST_F(SetupTest, TheLauncherAndTheLoginItemFollowTheProgramWhereverItIs) {
  fs::path program = home_ / "Apps/.orvanel.new-0a1b2c3d4e5f/orvanel";
  std::vector<std::string> order;
  Services services = test_services();
  services.repair_interrupted_install = [&]() -> std::optional<fs::path> {
    order.push_back("repair");
    program = home_ / "Apps/orvanel/orvanel";
    return std::nullopt;
  };
  services.program_file = [&]() -> std::optional<fs::path> {
    order.push_back("program file");
    return program;
  };
  services_override_ = services;
  const auto entry_text = [&] {
    std::ifstream in(home_ / ".local/share/applications/app.orvanel.desktop.desktop");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  start();
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  EXPECT_EQ(order, (std::vector<std::string>{"repair", "program file"}));
  EXPECT_EQ(shell_.program_file(), (home_ / "Apps/orvanel/orvanel").string());
  std::string entry = entry_text();
  EXPECT_NE(entry.find("\nExec=" + (home_ / "Apps/orvanel/orvanel").string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=orvanel\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=app.orvanel.desktop\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nComment=Use your phone as a keyboard, mouse and gamepad for this computer\n"),
            std::string::npos) << entry;
  EXPECT_NE(entry.find("\nComment[ar]="), std::string::npos) << entry;
  for (int size : {32, 128, 256, 512}) {
    SCOPED_TRACE(size);
    const auto icon = home_ / ".local/share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                      "apps/app.orvanel.desktop.png";
    std::ifstream in(icon, std::ios::binary);
    std::string png(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The width in the header.
    EXPECT_EQ((static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]), size);
  }
  EXPECT_EQ(shell_.login_item_calls(), std::vector<bool>{true});  // the first run's

  // Moved: the next start names the new place, in the launcher and in the login item.
  handle_.reset();
  services_override_->repair_interrupted_install = nullptr;
  program = home_ / "Moved here/orvanel";
  start();
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  EXPECT_EQ(shell_.program_file(), program.string());
  EXPECT_EQ(shell_.login_item_calls(), (std::vector<bool>{true, true}));
  entry = entry_text();
  EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << entry;
}

TEST_F(SetupTest, AnEmptyPhonesFileStopsStartUpAndIsLeftAsItIs) {
  fs::create_directories(data_);
  std::ofstream(data_ / "phones.bin");
  start();
  ASSERT_EQ(fatal_.size(), 1u);
  EXPECT_EQ(fatal_[0], "Failed to set up Orvanel: phones.bin cannot be opened with this computer's store key (kept in this computer's keychain): it is damaged or was sealed with another key");
  EXPECT_EQ(fs::file_size(data_ / "phones.bin"), 0u);
  EXPECT_EQ(handle_->app(), nullptr);
}

TEST_F(SetupTest, WithoutHomeStartUpStops) {
  services_override_ = test_services();
  services_override_->env = [](const char*) { return std::nullopt; };
  start();
  ASSERT_EQ(fatal_.size(), 1u);
  EXPECT_EQ(fatal_[0].rfind("Failed to set up Orvanel: ", 0), 0u);
}

TEST_F(SetupTest, ASecondLaunchShowsTheMainWindowUnlessHidden) {
  hidden_ = true;
  start();
  shell_.launch_second_instance({"orvanel", "--hidden"}, "/");
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);
  shell_.launch_second_instance({"orvanel"}, "/");
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
}

TEST_F(SetupTest, ACloseRequestHidesTheWindowInsteadOfClosingIt) {
  start();
  shell_.deliver_window_event(shell::kMainWindow, shell::WindowEventKind::close_requested);
  EXPECT_TRUE(shell_.window(shell::kMainWindow).exists);
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);
}

TEST_F(SetupTest, RunEventsLetTheProgramsOwnExitThroughAndReopenShowsTheMainWindow) {
  hidden_ = true;
  start();
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::exit_requested, 0, false}));
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::reopen, std::nullopt, true}));
  EXPECT_FALSE(shell_.window(shell::kMainWindow).visible);
  EXPECT_FALSE(shell_.deliver_run_event({shell::RunEventKind::reopen, std::nullopt, false}));
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
}

// A signal can reach the program before its loop has run setup: it ends with 0, nothing to
// end in order.
TEST_F(SetupTest, AnExitRequestBeforeSetupEndsWithZero) {
  handle_ = std::make_unique<AppHandle>(shell_, test_services(), test_options());
  auto handlers = program_handlers(*handle_);
  EXPECT_FALSE(handlers.on_run_event({shell::RunEventKind::exit_requested, std::nullopt, false}));
  run_quit_sequence(*handle_);
  EXPECT_EQ(shell_.exit_requests(), std::vector<std::optional<int>>{0});
  EXPECT_EQ(handle_->app(), nullptr);
}

// Start-up put the program folder back from a copy beside it: the restart after the next
// update and the start-at-login entry (written at this first run) start the program from the
// restored folder, not from the copy's path, which no longer exists.
TEST_F(SetupTest, TheRestoredProgramFileIsTheOneRestartedAndStartedAtLogin) {
  services_override_ = test_services();
  services_override_->repair_interrupted_install = [] {
    return std::optional<fs::path>("/home/me/Orvanel/orvanel");
  };
  start();
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  EXPECT_EQ(shell_.program_file(), "/home/me/Orvanel/orvanel");
  EXPECT_EQ(shell_.login_item_programs(), std::vector<std::string>{"/home/me/Orvanel/orvanel"});
}

// A quit (a logout's SIGTERM) during an install waits, within its bound, for the install to
// stop and remove what it unpacked (it releases the update hold), and only then ends the
// process; an install already restarting makes the quit do nothing.
TEST_F(SetupTest, AQuitWaitsForAnInstallToStopAndYieldsToARestart) {
  auto options = test_options();
  options.quit_wait = 30s;  // the quit's bound, far beyond what the install below takes
  start(options);
  ASSERT_TRUE(fatal_.empty()) << fatal_.front();
  auto hold = begin_update(app().server);
  ASSERT_TRUE(hold);
  std::thread quit([&] { run_quit_sequence(*handle_); });
  // The install's next look sees the quit.
  ASSERT_TRUE(eventually_true([&] { return server().lock_state()->quitting; }));
  // While the install still holds the hold the process is not ended (without the wait the
  // exit is asked for at once).
  EXPECT_FALSE(eventually_true([&] { return !shell_.exit_requests().empty(); }, 1s));
  end_update(std::move(*hold));
  quit.join();
  EXPECT_EQ(shell_.exit_requests(), std::vector<std::optional<int>>{0});

  // Once the restart was decided, a quit ends nothing itself.
  handle_.reset();
  start();
  const auto asked = shell_.exit_requests().size();
  ASSERT_TRUE(begin_restart(server()));
  run_quit_sequence(*handle_);
  EXPECT_EQ(shell_.exit_requests().size(), asked);
  EXPECT_FALSE(server().lock_state()->quitting);
}

TEST_F(SetupTest, TheTrayMenuOpensTheAddDialogOrTheSettings) {
  hidden_ = true;
  start();
  const auto menu = shell_.tray_menu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 6u);  // the title, the phones (none), add, settings, quit
  EXPECT_EQ(menu->at(2).id, "add");
  EXPECT_EQ(menu->back().id, "quit");
  shell_.click_menu("add");
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
  EXPECT_TRUE(app().add_open.load());
  shell_.click_menu("settings");
  EXPECT_FALSE(app().add_open.load());
}

TEST(SystemName, TakesTheSystemsNameThenTheEnvironmentThenThisPc) {
  std::map<std::string, std::string> env;
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end())
      return it->second;
    return std::nullopt;
  };
  EXPECT_EQ(choose_system_name(" Desk \n", lookup), "Desk");
  EXPECT_EQ(choose_system_name(std::nullopt, lookup), "This PC");
  env["HOSTNAME"] = "host";
  EXPECT_EQ(choose_system_name("  ", lookup), "host");
  env["COMPUTERNAME"] = "";
  EXPECT_EQ(choose_system_name(std::nullopt, lookup), "");
}

TEST(SystemName, ReadsThePrettyHostName) {
  std::string pattern = (fs::temp_directory_path() / "ov-machine-info-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  ::close(fd);
  std::ofstream(pattern) << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ana's \\\"Desk\\\"\"\n";
  EXPECT_EQ(read_pretty_hostname(pattern), "Ana's \"Desk\"");
  std::ofstream(pattern) << "PRETTY_HOSTNAME=''\n";
  EXPECT_EQ(read_pretty_hostname(pattern), std::nullopt);
  fs::remove(pattern);
  EXPECT_EQ(read_pretty_hostname(pattern), std::nullopt);
}

// The quit sequence with a phone in session: goodbye, TLS close, keys released, the session's
// usage event sent, then the exit with 0.
class QuitTestBase : public ProgramFixture {
 protected:
  // The program's last usage events go to the sink, which must outlive it.
  ~QuitTestBase() override { stop_program(); }

  const std::string token_ = std::string(64, 'c');
  sim::SimPhone phone_ = [] {
    auto phone = sim::SimPhone::random("Pixel");
    phone.os = "android";
    return phone;
  }();
  http::testing::TestCa ca_;
  http::testing::LoopbackHttpsServer sink_{ca_.issue({"127.0.0.1"})};

  ProgramOptions options_with_sink() {
    auto options = test_options();
    options.telemetry.service.host = sink_.host();
    options.telemetry.service.api_key = "test-key";
    options.telemetry.service.http.test_ca_pem = ca_.cert_pem();
    options.telemetry.service.http.test_no_proxy = true;
    return options;
  }

  std::unique_ptr<sim::Connection> connect_in_session() {
    auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
    EXPECT_TRUE(conn);
    if (!conn)
      return nullptr;
    auto outcome = sim::connect_known(**conn, phone_, token_);
    EXPECT_TRUE(outcome.accepted) << outcome.error << outcome.refusal.dump();
    auto started = sim::read_session_start(**conn, false, outcome.first_session_frame);
    EXPECT_TRUE(started);
    return std::move(conn).value();
  }

  bool wait_exit(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (shell_.exit_requests().empty()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool wait_posted(std::size_t count, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (poster_->posted().size() < count) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

class QuitTest : public QuitTestBase {};

TEST_F(QuitTest, QuitAppSaysGoodbyeReleasesHeldKeysAndSendsTheSessionEnd) {
  save_phones({Phone{phone_.id, phone_.name, phone_.model, token_, 1, 2}});
  start(options_with_sink());
  ASSERT_TRUE(wait_listening());
  auto conn = connect_in_session();
  ASSERT_TRUE(conn);
  // Shift held down.
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0x02)));
  ASSERT_TRUE(wait_posted(1));
  const auto held = poster_->posted().size();

  EXPECT_EQ(call("quit_app"), "null");
  auto goodbye = sim::read_until(*conn, 48);
  ASSERT_TRUE(goodbye) << goodbye.error().text;
  EXPECT_EQ(goodbye->json(), nlohmann::json({{"reason", "quit"}}));
  EXPECT_TRUE(conn->wait_closed());
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(shell_.exit_requests(), (std::vector<std::optional<int>>{0}));
  // The release was posted before the exit.
  auto posted = poster_->posted();
  ASSERT_GT(posted.size(), held);
  EXPECT_EQ(posted.back().type, event_type::kFlagsChanged);
  EXPECT_EQ(posted.back().flags & 0x20000u, 0u);  // no shift flag left
  // The session's end went out before the exit request.
  bool session_end = false;
  for (const auto& request : sink_.requests()) {
    auto body = nlohmann::json::parse(request.body);
    if (body["event"] == "desktop_session_end") {
      session_end = true;
      EXPECT_EQ(body["properties"]["reason"], "quit");
    }
  }
  EXPECT_TRUE(session_end);
}

TEST_F(QuitTest, AnExitRequestFromOutsideRunsTheSequenceInstead) {
  start();
  EXPECT_TRUE(shell_.request_exit_from_outside());
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(shell_.exit_code(), 0);
  auto state = server().lock_state();
  EXPECT_TRUE(state->quitting);
}

}  // namespace
}  // namespace ov::app

namespace ov::app {
namespace {

class ServeTest : public QuitTestBase {};

TEST_F(ServeTest, DiscoveryIsAnsweredOnlyAfterTheNetworkStepAndASavedPhoneTypes) {
  save_phones({Phone{phone_.id, phone_.name, phone_.model, token_, 1, 2}});
  start();
  ASSERT_TRUE(wait_listening());
  const auto request = sim::discovery_request();
  EXPECT_FALSE(sim::discover("127.0.0.1", server().udp_port.load(), request, 300ms));
  EXPECT_EQ(call("allow_network"), "null");
  auto answer = sim::discover("127.0.0.1", server().udp_port.load(), request);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(nlohmann::json::parse(*answer)["port"], server().tcp_port.load());
  EXPECT_EQ(nlohmann::json::parse(*answer)["id"], server().host_id());
  // The name goes out while pairing is open.
  open_pairing_window(server(), false);
  answer = sim::discover("127.0.0.1", server().udp_port.load(), request);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(nlohmann::json::parse(*answer)["name"], "Test Desk");
  close_pairing_window(server());

  auto conn = connect_in_session();
  ASSERT_TRUE(conn);
  shell_.clear_emitted();
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0, {0x04})));  // "a"
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0)));
  ASSERT_TRUE(wait_posted(2));
  auto posted = poster_->posted();
  EXPECT_EQ(posted[0].type, event_type::kKeyDown);
  EXPECT_EQ(posted[1].type, event_type::kKeyUp);
  EXPECT_EQ(call("get_view").find(R"("connected":"Pixel")") != std::string::npos, true);
}

// Descriptors open now that a program started with exec would inherit, with what they name.
// Local socket pairs are left out: the HTTPS client makes its wake-up and resolver pairs without
// close-on-exec and offers no hook to mark them (the runner closes them in every child).
std::map<int, std::string> inheritable_descriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int domain = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX)
      continue;
    const int flags = ::fcntl(fd, F_GETFD);
    std::error_code error;
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
      open[fd] = fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

// Whatever the program opens (the link's listeners, each phone's connection, random sources,
// files) is closed on exec, and a child started through the runner while it listens gets its
// standard streams only: a browser opened from the program never holds the link's ports.
TEST_F(ServeTest, NoDescriptorOfTheProgramReachesAProgramItStarts) {
  const auto before = inheritable_descriptors();
  save_phones({Phone{phone_.id, phone_.name, phone_.model, token_, 1, 2}});
  start();
  ASSERT_TRUE(wait_listening());
  EXPECT_EQ(call("allow_network"), "null");
  ASSERT_TRUE(sim::discover("127.0.0.1", server().udp_port.load(), sim::discovery_request()));
  auto conn = connect_in_session();
  ASSERT_TRUE(conn);

  auto opened = inheritable_descriptors();
  std::erase_if(opened, [&](const auto& entry) { return before.contains(entry.first); });
  EXPECT_EQ(opened, (std::map<int, std::string>{}));
  LinuxProcessRunner runner;
  auto child = runner.run({ORVANEL_FD_LIST_PATH}, 5s);
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_EQ(child->out, "0\n1\n2\n");
}

}  // namespace
}  // namespace ov::app

namespace ov::app {
namespace {

class PairingTest : public QuitTestBase {};

TEST_F(PairingTest, TheConfirmationPromptShowsTheSixDigitsAndQuitClosesTheOpenWindow) {
  start();
  ASSERT_TRUE(wait_listening());
  app().network_asked = true;
  app().add_open = true;
  open_pairing_window(server(), false);
  auto newcomer = sim::SimPhone::random("Galaxy");
  auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
  ASSERT_TRUE(conn);
  std::string shown;
  auto outcome = sim::pair_by_code(**conn, newcomer, [&](const std::string& code) {
    nlohmann::json sas;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (sas.is_null() && std::chrono::steady_clock::now() < until) {
      sas = nlohmann::json::parse(call("get_view"))["sas"];
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(sas.is_object());
    shown = sas["code"];
    EXPECT_EQ(shown, code);
    EXPECT_EQ(sas["name"], "Galaxy");
    answer_pending_sas(server(), sas["request"].get<std::uint64_t>(), false);
  });
  EXPECT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[3], ' ');

  open_pairing_window(server(), false);
  ASSERT_TRUE(is_pairing_open(server()));
  EXPECT_EQ(call("quit_app"), "null");
  ASSERT_TRUE(wait_exit());
  EXPECT_FALSE(is_pairing_open(server()));
}

}  // namespace
}  // namespace ov::app
