// Checks, the commands and the daily loop against a loopback HTTPS site, with a key pair made
// for the test, a real server state for the update hold, and a recording installer and
// restarter.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "http/testing/loopback_fixture.h"
#include "i18n/language_settings.h"
#include "input/input_channel.h"
#include "server/server.h"
#include "server/session_registry.h"
#include "server/update_hold.h"
#include "store/key_sealer.h"
#include "updates/testing/child_process.h"
#include "updates/testing/minisign_signer.h"
#include "updates/testing/package_builder.h"
#include "updates/update_check.h"
#include "updates/update_commands.h"
#include "updates/update_loop.h"

namespace ov::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::Behaviour;
using http::testing::Mode;
using http::testing::Reply;
using nlohmann::json;
using testing::SignOptions;
using testing::TestSigner;

// The tests compare whole English sentences, which is why SetUp sets the language to "en" first. A
// change to one of these texts in the translations has to be made here as well.
constexpr const char* kUnavailable = "Updates are unavailable for this installation.";
constexpr const char* kBusy = "An update is in progress.";
constexpr const char* kCheck = "Could not check for updates. Try again later.";
constexpr const char* kMismatch = "The update does not match this release channel.";
constexpr const char* kRecheck = "Check for updates again before installing.";
constexpr const char* kPhoneBusy = "Finish pairing and disconnect your phone before installing.";
constexpr const char* kDownload = "Could not download and verify the update. Try again later.";
constexpr const char* kInstall = "Could not install the verified update.";

// Stands in for the real installer but uses a real PackageFile on disk. A test can therefore
// compare the bytes that went through the download file with the package the site served, while no
// program folder is touched.
class RecordingInstaller final : public Installer {
 public:
  explicit RecordingInstaller(fs::path folder) : folder_(std::move(folder)) {}
  Result<PackageFile, InstallError> package_file() override {
    ++files_made;
    // A default `place` is success. An error set here returns before the folder or the file is
    // made, which is how a test plays a program that cannot be replaced where it is.
    if (!place)
      return place.error();
    fs::create_directories(folder_);
    auto file = PackageFile::create_in(folder_);
    if (!file)
      return InstallError(file.error());
    return std::move(file).value();
  }
  // Reads the package back and records it before `during` or `answer` decides the outcome.
  // `received` therefore counts the attempts that reached the installer, failed ones included: an
  // install answered with "disk full" still leaves one entry.
  InstallStatus install(const PackageFile& package, const StopCheck& stopping) override {
    std::string bytes;
    EXPECT_TRUE(package.read([&](std::span<const std::uint8_t> piece) {
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }));
    received.push_back(std::move(bytes));
    // A set `during` wins over `answer` and runs on the thread of the install, so it can block the
    // install or start a quit in the middle of it. It stays set until a test replaces it.
    if (during)
      return during(stopping);
    return answer;
  }
  std::vector<std::string> received;
  InstallStatus answer;
  std::function<InstallStatus(const StopCheck& stopping)> during;  // replaces `answer`
  InstallStatus place;  // what package_file answers: whether the program can be replaced where it is
  int files_made = 0;

 private:
  fs::path folder_;
};

// Unlike the restarter in the program, this one returns. `install_update` then comes back with
// success, and a test can look at the state that the replaced process would have left behind.
class RecordingRestarter final : public Restarter {
 public:
  void restart() override {
    ++runs;
    if (during)
      during();
  }
  int runs = 0;
  std::function<void()> during;
};

// Joins real parts (the update state, the server state, HTTPS fetches to the loopback site) with
// the two recording doubles. The usual path of a test is `serve` to set the offer, `check_update`
// to make it pending, then `install`; the counters tell what was asked of the site on the way.
class UpdatesTest : public http::testing::LoopbackHttpsTest {
 protected:
  // The data folder has to exist before a test writes the marker into it. `serve` comes last
  // because it signs `package_` and needs the site's address; after it the site offers 1.2.0 to a
  // program that calls itself 1.1.0.
  void SetUp() override {
    ASSERT_TRUE(i18n::set_language("en", {}));
    fs::create_directories(folder_ / "data");
    PhoneStore store(folder_, std::make_unique<FixedKeySealer>());
    ServerOptions options;
    // The server reads its time from `clock_s_`, which stands at 1000 seconds, so whether a
    // pairing window is open depends on the numbers in the test and not on how fast it runs.
    options.clock = [this] { return Instant{} + std::chrono::seconds(clock_s_); };
    server_handle_ = std::move(new_server({}, std::move(store), input::make_input_channel().first,
                                          options))
                         .value();
    serve("1.2.0", package_url());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Settings and callbacks as the commands get them, pointed at the loopback site. The callbacks
  // hold `this`, so the returned services must not be used after the fixture is gone. Each call
  // gives a fresh copy, and a test that changed a setting calls it again to start from the
  // defaults.
  UpdateServices services(bool keyed = true) {
    UpdateServices s;
    s.settings.key = keyed ? signer_.public_key_text() : "";
    s.settings.base_address = server_.url("/dl/desktop/");
    s.settings.platform_key = "linux-x86_64";
    s.settings.check_limit = 3s;
    s.settings.download_limit = 3s;
    auto fetch = https_fetch(loopback_options<http::GetOptions>(3s));
    // Wraps the real fetch. The count goes up before the request, so a failed fetch counts too,
    // while a command refused earlier leaves it unchanged; the tests use this to show that nothing
    // was downloaded.
    s.fetch = [this, fetch](const FetchRequest& request, const http::BodySink& sink) {
      ++fetches_;
      // Pieces pass through to the caller's sink and its answer goes back unchanged, so a sink
      // that ends the transfer still does. Only the size of the largest piece is kept.
      auto result = fetch(request, [&](std::span<const std::uint8_t> piece) {
        largest_piece_ = std::max(largest_piece_.load(), piece.size());
        return sink(piece);
      });
      // Runs on the fetching thread after the transfer has ended and before the caller sees the
      // result. For an install that is the gap between the download and the taking of the hold. It
      // also runs after a manifest fetch, so a test sets it once its check is done.
      if (after_fetch_)
        after_fetch_();
      return result;
    };
    s.emit_update_changed = [this] { ++events_; };
    s.translate = [](std::string_view key) { return i18n::translate(key); };
    return s;
  }

  std::string package_url(const std::string& name = "orvanel-desktop-1.2.0.tar.gz") const {
    return server_.url("/dl/desktop/v3/" + name);
  }

  // The site answers the manifest (with `changes` laid over it) and the package at its path.
  void serve(const std::string& version, const std::string& url, const json& changes = {},
             std::optional<std::string> signature = std::nullopt,
             std::optional<std::string> served_package = std::nullopt) {
    // The default signature is made over `package_` as it is at this call, with `version` in its
    // trusted comment: `serve("1.3.0", ...)` signs "version:1.3.0". A test that replaces
    // `package_` must call `serve` again, or the site goes on offering the earlier bytes.
    json manifest = {{"version", version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"protocol", 3},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", url},
                         {"signature", signature.value_or(signer_.sign(package_, signed_for(version)))}}}}}};
    // The default `changes` is a JSON null, not an object, and leaves the manifest alone. In an
    // object a null value removes the key and another value replaces it: {"protocol": null} gives
    // a manifest without "protocol", {"protocol": 2} one with 2.
    if (changes.is_object()) {
      for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
          manifest.erase(key);
        else
          manifest[key] = value;
      }
    }
    Behaviour behaviour;
    // `served_package` replaces the bytes at the package's path but not those that were signed,
    // which gives a package that differs from its signature.
    behaviour.routes = {{"/dl/desktop/v3/latest.json", Reply{200, manifest.dump(), {}}},
                        {"/dl/desktop/v3/orvanel-desktop-1.2.0.tar.gz",
                         Reply{200, served_package.value_or(package_), {}}}};
    server_.set_behaviour(std::move(behaviour));
  }

  // An empty result means that nothing is pending, so one comparison covers both whether there is
  // an update and which one.
  std::optional<std::string> pending_version() {
    const auto pending = updates_.pending();
    if (!pending)
      return std::nullopt;
    return pending->version;
  }

  static std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Success becomes "ok", so a single EXPECT_EQ checks the outcome and the exact text, and a
  // failed expectation prints the text that came instead.
  std::string error_of(const Status& status) { return status ? "ok" : status.error().text; }

  // As `minisign -S -t "version:X.Y.Z"` signs a release.
  static SignOptions signed_for(const std::string& version) {
    return {.trusted_comment = "version:" + version};
  }

  Status install(const std::string& version, const UpdateServices& s) {
    return install_update(updates_, s, {server_handle_, installer_, restarter_}, version);
  }

  // Takes the state lock for this one read and lets it go on return. Tests call it after the
  // command has ended, to see whether the hold was given back.
  bool updating() {
    auto state = server_handle_->lock_state();
    return state->updating;
  }

  // An entry in the session table is enough for the server to count a phone as busy; no connection
  // is made.
  void register_session() {
    auto state = server_handle_->lock_state();
    state->sessions["a"].phone_id = "a";
  }

  // Members are initialised in this order, and `updates_` and `installer_` build their paths from
  // `folder_`, so it must stay above them. The random suffix keeps tests that run at the same time
  // out of each other's files.
  fs::path folder_ = fs::temp_directory_path() / ("ov-updates-" + to_hex(random_vector(6)));
  Updates updates_{folder_ / "data"};
  TestSigner signer_;
  std::string package_ = testing::make_tar_gz({{"orvanel-desktop", "new program", {}, 0755}});
  std::shared_ptr<Server> server_handle_;
  std::int64_t clock_s_ = 1000;
  // Atomic because checks and installs also run on other threads, through std::async and the loop
  // thread, while the test thread reads the counters.
  std::atomic<int> fetches_{0};
  std::atomic<std::size_t> largest_piece_{0};
  std::atomic<int> events_{0};
  std::function<void()> after_fetch_;
  RecordingInstaller installer_{folder_ / "downloads"};
  RecordingRestarter restarter_;
};

// The three commands are refused from the settings alone. The refused switch must not leave a
// marker behind, and no connection may be opened.
TEST_F(UpdatesTest, WithoutAKeyNothingIsAskedAndStatusSaysLocal) {
  const auto s = services(false);
  EXPECT_EQ(error_of(check_update(updates_, s)), kUnavailable);
  EXPECT_EQ(error_of(install(std::string("1.2.0"), s)), kUnavailable);
  EXPECT_EQ(error_of(set_update_checks(updates_, s, false)),
            "This installation uses a different update channel.");
  EXPECT_FALSE(fs::exists(updates_.marker));
  EXPECT_EQ(update_status(updates_, s.settings).dump(),
            R"({"channel":"local","current":"1.1.0","available":null,"automatic":true,)"
            R"("publisher":null,"trust":"none"})");
  // The marker is written by hand here, since the command refuses without a key. The status still
  // reports it, so "automatic" follows the file and not the channel.
  std::ofstream(updates_.marker) << "";
  EXPECT_EQ(update_status(updates_, s.settings)["automatic"], false);
  EXPECT_TRUE(server_.connections().empty());
  EXPECT_EQ(events_, 0);
}

TEST_F(UpdatesTest, StatusAnswersTheExactRecord) {
  const auto s = services();
  // Comparing the dumped text also checks the order of the keys, which a comparison of JSON
  // objects by key would not show.
  EXPECT_EQ(update_status(updates_, s.settings).dump(),
            R"({"channel":"direct","current":"1.1.0","available":null,"automatic":true,)"
            R"("publisher":null,"trust":"updater"})");
  ASSERT_TRUE(check_update(updates_, s));
  ASSERT_TRUE(set_update_checks(updates_, s, false));
  EXPECT_TRUE(fs::exists(updates_.marker));
  EXPECT_EQ(fs::file_size(updates_.marker), 0u);
  EXPECT_EQ(update_status(updates_, s.settings).dump(),
            R"({"channel":"direct","current":"1.1.0","available":"1.2.0","automatic":false,)"
            R"("publisher":null,"trust":"updater"})");
  ASSERT_TRUE(set_update_checks(updates_, s, true));
  ASSERT_TRUE(set_update_checks(updates_, s, true));  // already gone: fine
  EXPECT_EQ(update_status(updates_, s.settings)["automatic"], true);
}

TEST_F(UpdatesTest, ACheckKeepsAnAcceptedUpdateAndTellsThePages) {
  ASSERT_TRUE(check_update(updates_, services()));
  EXPECT_EQ(pending_version(), "1.2.0");
  EXPECT_EQ(events_, 1);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /dl/desktop/v3/latest.json HTTP/1.1");
}

TEST_F(UpdatesTest, TwoChecksAtOnceOneIsBusyWithoutARequest) {
  // The site takes the request and holds back its answer, so the first check stays inside its
  // fetch and keeps the pending-update lock until `release`.
  server_.set_behaviour({.mode = Mode::stall_after_request});
  const auto s = services();
  auto first = std::async(std::launch::async, [&] { return check_update(updates_, s); });
  // Without this wait the second check could win the lock, and the first would be the busy one.
  ASSERT_TRUE(server_.wait_for_requests(1, 3s));
  EXPECT_EQ(error_of(check_update(updates_, s)), kBusy);
  EXPECT_EQ(error_of(install("1.2.0", s)), kBusy);
  server_.release();
  EXPECT_EQ(error_of(first.get()), kCheck);  // the stalled answer is "{}"
  EXPECT_EQ(server_.connections().size(), 1u);
  EXPECT_EQ(fetches_, 1);
}

// The status never waits for a check or an install that runs (the page's status read waited
// behind a whole download and install): it answers what is pending at once.
TEST_F(UpdatesTest, TheStatusAnswersAtOnceWhileAnInstallRuns) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  // `installing` tells the test that the install has reached the installer, and `finish` lets it
  // go on. A promise can be set only once, so this `during` serves a single install.
  std::promise<void> installing;
  std::promise<void> finish;
  installer_.during = [&](const StopCheck&) -> InstallStatus {
    installing.set_value();
    finish.get_future().wait();
    // Ends the install with a failure, so the restarter does not run; the text expected at the end
    // is the general one for a failed install.
    return fail("held");
  };
  auto install_done = std::async(std::launch::async, [&] { return install("1.2.0", s); });
  installing.get_future().wait();
  // On a thread of its own, so that a status that blocks shows as a timeout and does not hang the
  // test.
  auto status = std::async(std::launch::async, [&] { return update_status(updates_, s.settings); });
  // Generous: it answers at once, and without the fix never before the install ends.
  const bool answered = status.wait_for(60s) == std::future_status::ready;
  EXPECT_EQ(error_of(check_update(updates_, s)), kBusy);
  // Must come before `status.get()`: if the status did wait for the install, `get` would never
  // return while the installer is still held.
  finish.set_value();
  EXPECT_TRUE(answered);
  EXPECT_EQ(status.get()["available"], "1.2.0");
  EXPECT_EQ(error_of(install_done.get()), kInstall);
}

TEST_F(UpdatesTest, UpdatesFromElsewhereOrForAnotherProtocolAreRefused) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  ASSERT_EQ(pending_version(), "1.2.0");
  const std::string host_and_port = server_.host();
  // Each case changes one thing about an otherwise good offer. "/dl/desktop/../../other/p.tar.gz"
  // begins with the right folder as text but resolves to "/other/p.tar.gz", and the encoded form
  // resolves to "/dl/x/p.tar.gz", so comparing prefixes alone would let both through. Protocol 3.0
  // equals 3 as a number but is not a JSON integer.
  struct Case {
    const char* what;
    std::string url;
    json changes;
  };
  const std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"another host", "https://localhost:" + port + "/dl/desktop/v3/p.tar.gz", {}},
      {"another folder", server_.url("/dl/other/p.tar.gz"), {}},
      {"http", "http://" + host_and_port + "/dl/desktop/v3/p.tar.gz", {}},
      {"dot-segments out of the folder", server_.url("/dl/desktop/../../other/p.tar.gz"), {}},
      {"encoded dot-segments", server_.url("/dl/desktop/v3/%2e%2e/%2E%2E/x/p.tar.gz"), {}},
      {"no protocol", package_url(), {{"protocol", nullptr}}},
      {"protocol 2", package_url(), {{"protocol", 2}}},
      {"protocol 3.0", package_url(), {{"protocol", 3.0}}},
      {"protocol \"3\"", package_url(), {{"protocol", "3"}}},
  };
  for (const auto& c : cases) {
    json changes = c.changes;
    // The offer is newer than the pending 1.2.0, so a refusal that stored it after all would show
    // as 1.3.0. An offer of 1.2.0 again would hide that.
    serve("1.3.0", c.url, changes);
    const int before = events_;
    EXPECT_EQ(error_of(check_update(updates_, s)), kMismatch) << c.what;
    EXPECT_EQ(pending_version(), "1.2.0") << c.what;
    EXPECT_EQ(events_, before) << c.what;
  }
}

TEST_F(UpdatesTest, NoNewerVersionClearsThePendingOneWithOneEvent) {
  const auto s = services();
  // The program is 1.1.0. The list holds the same version, an older one, the same one with a "v"
  // in front, and a pre-release, which sorts below its release; none of them counts as newer.
  for (const char* version : {"1.1.0", "1.0.9", "v1.1.0", "1.1.0-rc.1"}) {
    serve("1.2.0", package_url());
    ASSERT_TRUE(check_update(updates_, s));
    ASSERT_EQ(pending_version(), "1.2.0");
    // Counted after the check that made 1.2.0 pending, so the one event expected below is that of
    // the clearing.
    const int before = events_;
    // Neither the address nor the protocol matter when nothing newer is offered.
    serve(version, "http://elsewhere.test/x", {{"protocol", nullptr}});
    EXPECT_TRUE(check_update(updates_, s)) << version;
    EXPECT_EQ(pending_version(), std::nullopt) << version;
    EXPECT_EQ(events_, before + 1) << version;
  }
}

TEST_F(UpdatesTest, FailedChecksLeaveThePendingUpdateAndSendNothing) {
  auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  const int before = events_;
  // Changed after the services were made, with a fetch built for 3 seconds. The stalled case has
  // to end within the 2 seconds allowed below, so the limit in the settings must be the one that
  // ends it.
  s.settings.check_limit = 500ms;
  struct Case {
    const char* what;
    Behaviour behaviour;
  };
  const Case cases[] = {
      {"a stalled manifest", {.mode = Mode::stall_after_request}},
      {"an error status", {.status = 503, .response_body = "{}"}},
      {"not a manifest", {.response_body = "<html>"}},
      {"a manifest too large", {.response_body = std::string(2 * 1024 * 1024, ' ') + "{}"}},
  };
  for (const auto& c : cases) {
    server_.set_behaviour(c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(check_update(updates_, s)), kCheck) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.what;
    EXPECT_EQ(pending_version(), "1.2.0") << c.what;
  }
  EXPECT_EQ(events_, before);
}

TEST_F(UpdatesTest, AnUnusableKeyOrSiteIsAConfigurationError) {
  auto s = services();
  // Key and address are looked at before a connection is opened, and a bad one has its own text,
  // apart from the "try again later" of a failed check.
  s.settings.key = "not a key";
  EXPECT_EQ(error_of(check_update(updates_, s)), "Could not configure the update check.");
  // Starts again from good settings; otherwise the bad key would still be there and the missing
  // host in the next address would not be what is tested.
  s = services();
  s.settings.base_address = "https:///dl/desktop/";
  EXPECT_EQ(error_of(check_update(updates_, s)), "Could not configure the update check.");
  EXPECT_TRUE(server_.connections().empty());
}

TEST_F(UpdatesTest, InstallNeedsTheVersionThatIsPending) {
  const auto s = services();
  EXPECT_EQ(error_of(install("1.2.0", s)), kRecheck);
  ASSERT_TRUE(check_update(updates_, s));
  EXPECT_EQ(error_of(install("1.3.0", s)), kRecheck);
  // The version is compared as text with the pending one. A check reads "v1.1.0" as 1.1.0, but an
  // install asked for "v1.2.0" does not match a pending "1.2.0".
  EXPECT_EQ(error_of(install("v1.2.0", s)), kRecheck);
  // The one fetch is the manifest of the check; the three refused installs asked the site for
  // nothing.
  EXPECT_EQ(fetches_, 1);
  EXPECT_TRUE(installer_.received.empty());
}

TEST_F(UpdatesTest, ABusyPhoneStopsTheInstallBeforeAnyDownload) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  register_session();
  EXPECT_EQ(error_of(install("1.2.0", s)), kPhoneBusy);
  {
    // With the session gone, the open pairing window is the one reason left for the second
    // refusal: the deadline is at 1060 seconds and the server's clock at 1000. The block gives the
    // state lock back before `install` needs the same state.
    auto state = server_handle_->lock_state();
    state->sessions.clear();
    state->pairing.deadline = Instant{} + std::chrono::seconds(clock_s_ + 60);
  }
  EXPECT_EQ(error_of(install("1.2.0", s)), kPhoneBusy);
  EXPECT_EQ(fetches_, 1);  // the manifest only
  EXPECT_FALSE(updating());
  EXPECT_EQ(pending_version(), "1.2.0");
}

TEST_F(UpdatesTest, PackagesThatDoNotVerifyAreNeverInstalled) {
  const auto s = services();
  TestSigner other;
  std::string flipped = package_;
  // Turns over one bit in the middle of the package. The length stays the same and the signature
  // is the right one for the unchanged bytes, so only verifying the content can find it.
  flipped[flipped.size() / 2] ^= 0x01;
  // The first two cases have a signature that looks right and bytes that differ, which shows only
  // after a download. In the others the signature itself is wrong: its key id, a trusted comment
  // other than the one that was signed, a comment that names 1.1.1 or no version, or another key.
  // That can be told before the package is fetched.
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
  };
  const Case cases[] = {
      {"a flipped byte", signer_.sign(package_, signed_for("1.2.0")), flipped},
      {"a flipped byte, legacy form", signer_.sign(package_, {.prehashed = false,
                                                              .trusted_comment = "version:1.2.0"}),
       flipped},
      {"a wrong key id",
       signer_.sign(package_, {.key_id = other.key_id(), .trusted_comment = "version:1.2.0"}),
       package_},
      {"a tampered trusted comment",
       signer_.sign(package_,
                    {.trusted_comment = "version:1.2.0", .written_comment = "version:1.2.0\tfile:b"}),
       package_},
      {"another version's package",
       signer_.sign(package_, {.trusted_comment = "timestamp:1\tversion:1.1.1"}), package_},
      // Rollback: an old signed package under a newer manifest version names no version.
      {"a signature tool's default comment, without a version", signer_.sign(package_),
       package_},
      {"another key", other.sign(package_, signed_for("1.2.0")), package_},
  };
  for (const auto& c : cases) {
    serve("1.2.0", package_url(), {}, c.signature, c.served);
    ASSERT_TRUE(check_update(updates_, s)) << c.what;
    // Taken after the check, so the manifest does not count. Two installs of a flipped package
    // then add 2, and two with an unfitting signature add 0.
    const int before = fetches_;
    EXPECT_EQ(error_of(install("1.2.0", s)), kDownload) << c.what;
    EXPECT_EQ(error_of(install("1.2.0", s)), kDownload) << c.what;
    EXPECT_EQ(pending_version(), "1.2.0") << c.what;
    // A package that may verify is downloaded again on the second try; one whose signature
    // cannot fit it is not downloaded at all.
    const bool fetched = c.served != package_;
    EXPECT_EQ(fetches_, before + (fetched ? 2 : 0)) << c.what;
  }
  EXPECT_TRUE(installer_.received.empty());
  EXPECT_EQ(restarter_.runs, 0);
  EXPECT_FALSE(updating());
}

TEST_F(UpdatesTest, AFailedDownloadIsADownloadError) {
  auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  // One byte less than the package has, so the limit is passed at the very end of an otherwise
  // good download.
  s.settings.package_max_bytes = package_.size() - 1;
  EXPECT_EQ(error_of(install("1.2.0", s)), kDownload);
  // Puts the default size limit back, so the next failure comes from the 404 alone.
  s = services();
  server_.set_behaviour({.status = 404});
  EXPECT_EQ(error_of(install("1.2.0", s)), kDownload);
  EXPECT_TRUE(installer_.received.empty());
}

// Every package comes from below "/dl/desktop/": a redirect out of it is not followed.
TEST_F(UpdatesTest, ADownloadFollowsNoRedirectOutOfTheUpdateFolder) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  // The folder outside the allowed one serves the correct package. If such a redirect were
  // followed, the install would succeed, so a refusal here cannot come from a missing or bad file.
  const auto redirect_to = [&](const std::string& location) {
    Behaviour behaviour;
    behaviour.routes = {
        {"/dl/desktop/v3/orvanel-desktop-1.2.0.tar.gz", Reply{302, "", {{"location", location}}}},
        {"/dl/other/p.tar.gz", Reply{200, package_, {}}},
        {"/dl/desktop/v3/mirror/p.tar.gz", Reply{200, package_, {}}}};
    server_.set_behaviour(std::move(behaviour));
  };
  // The three forms of one target: a path, a path that begins inside the folder but resolves to
  // "/dl/other/p.tar.gz", and a full address on the same host.
  for (const std::string& location : {std::string("/dl/other/p.tar.gz"),
                                     std::string("/dl/desktop/v3/../../other/p.tar.gz"),
                                     server_.url("/dl/other/p.tar.gz")}) {
    redirect_to(location);
    const auto asked = server_.requests().size();
    EXPECT_EQ(error_of(install("1.2.0", s)), kDownload) << location;
    EXPECT_EQ(server_.requests().size(), asked + 1) << location;  // the redirect was not asked
    EXPECT_TRUE(installer_.received.empty()) << location;
  }
  // The other side of the rule: a redirect that stays below "/dl/desktop/" is followed, and its
  // package is installed.
  redirect_to("/dl/desktop/v3/mirror/p.tar.gz");
  ASSERT_TRUE(install("1.2.0", s));
  ASSERT_EQ(installer_.received.size(), 1u);
  EXPECT_TRUE(installer_.received[0] == package_);
}

// A package far larger than any piece in memory reaches the installer whole, through a file.
TEST_F(UpdatesTest, ThePackageIsWrittenAsItArrivesNotHeldWhole) {
  std::string big(6 * 1024 * 1024, '\0');
  std::uint32_t x = 12345;
  for (auto& c : big) {  // incompressible, so the package is as large as its contents
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after few steps and
    // would compress. The unsigned product wraps at 32 bits by definition, so the bytes are the
    // same on every run.
    c = static_cast<char>(x >> 24);
  }
  package_ = testing::make_tar_gz({{"orvanel-desktop", big, {}, 0755}});
  ASSERT_GT(package_.size(), big.size());
  serve("1.2.0", package_url());
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  ASSERT_TRUE(install("1.2.0", s));
  ASSERT_EQ(installer_.received.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(installer_.received[0] == package_);
  // What the download holds in memory at any time is one piece of the transfer.
  EXPECT_GT(largest_piece_, 0u);
  // 256 KiB is a twenty-fourth of the 6 MiB of contents, so a download handed over as one block
  // would go well past it.
  EXPECT_LE(largest_piece_, 256u * 1024);
}

TEST_F(UpdatesTest, APhoneArrivingDuringTheDownloadKeepsTheHoldFree) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  Status check_meanwhile;
  nlohmann::ordered_json status_meanwhile;
  // Runs inside the install, which still holds the pending-update lock. The check must be refused
  // before it fetches: a fetch from here would call this function again.
  after_fetch_ = [&] {
    register_session();
    check_meanwhile = check_update(updates_, s);
    status_meanwhile = update_status(updates_, s.settings);
  };
  EXPECT_EQ(error_of(install("1.2.0", s)), kPhoneBusy);
  EXPECT_EQ(error_of(check_meanwhile), kBusy);
  EXPECT_EQ(status_meanwhile["available"], "1.2.0");
  EXPECT_TRUE(installer_.received.empty());
  EXPECT_EQ(restarter_.runs, 0);
  // The session was there before the hold was asked for, so the hold must be refused and
  // `updating` must never have stayed set.
  EXPECT_FALSE(updating());
}

TEST_F(UpdatesTest, SuccessInstallsTheVerifiedBytesAndRestartsOnce) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  ASSERT_TRUE(install("1.2.0", s));
  ASSERT_EQ(installer_.received.size(), 1u);
  EXPECT_EQ(installer_.received[0], package_);
  EXPECT_EQ(restarter_.runs, 1);
  // The hold stays taken: in the program the process is replaced at this point.
  EXPECT_TRUE(updating());
  const auto requests = server_.requests();
  EXPECT_EQ(requests.back().request_line,
            "GET /dl/desktop/v3/orvanel-desktop-1.2.0.tar.gz HTTP/1.1");
}

TEST_F(UpdatesTest, AFailedInstallReleasesTheHold) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  installer_.answer = fail("disk full");
  EXPECT_EQ(error_of(install("1.2.0", s)), kInstall);
  // The installer did get the package, so the hold had been taken by then, and the two checks
  // below show that it was given back.
  EXPECT_EQ(installer_.received.size(), 1u);
  EXPECT_EQ(restarter_.runs, 0);
  EXPECT_FALSE(updating());
  EXPECT_FALSE(would_refuse_update(*server_handle_));  // a phone is admitted again
  EXPECT_EQ(pending_version(), "1.2.0");
}

// A quit begun while the package is unpacked or swapped in: the install either stops, with the
// old program in place, or ends with the new one; either way nothing restarts, and the quit
// ends the process.
TEST_F(UpdatesTest, AQuitDuringTheInstallMeansNoRestart) {
  const auto s = services();
  struct Case {
    const char* what;
    // In both cases the quit begins inside the installer. True: the installer heeds the stop and
    // gives up. False: it finishes, so the command answers "ok", but the restart is still refused
    // because the quit came first.
    bool installer_stops;  // the quit came before the installer's last look at `stopping`
    const char* answer;
  };
  const Case cases[] = {
      {"a quit while unpacking", true, kInstall},
      {"a quit once the new program is in place", false, "ok"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(check_update(updates_, s)) << c.what;
    {
      // The first case leaves the server quitting. Without this reset the second would start with
      // a quit already under way, and its `quit_sessions` would not be the one that begins it.
      auto state = server_handle_->lock_state();
      state->quitting = false;
      state->updating = false;
    }
    const int restarts = restarter_.runs;
    bool asked_to_stop = false;
    installer_.during = [&](const StopCheck& stopping) -> InstallStatus {
      EXPECT_TRUE(quit_sessions(*server_handle_));
      // Asked right after the quit began, so it must say yes in both cases. An empty check counts
      // as no and fails the expectation after the install.
      asked_to_stop = stopping && stopping();
      if (c.installer_stops && asked_to_stop)
        return fail_install(InstallCause::stopped, "stopped");
      return {};
    };
    EXPECT_EQ(error_of(install("1.2.0", s)), c.answer) << c.what;
    EXPECT_TRUE(asked_to_stop) << c.what;
    EXPECT_EQ(restarter_.runs, restarts) << c.what;
    // The quit waits for this before the process ends.
    EXPECT_FALSE(updating()) << c.what;
  }
}

// Restart or quit, decided once under the state lock: a quit that comes once the restart was
// decided does nothing (the program comes back, and no quit is cut short by the exec); one
// that came before means no restart (above).
TEST_F(UpdatesTest, AQuitAfterTheRestartWasDecidedDoesNothing) {
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  // Starts as true so that the test also fails if the restarter never ran its `during`.
  bool quit_went_on = true;
  restarter_.during = [&] { quit_went_on = quit_sessions(*server_handle_); };
  ASSERT_TRUE(install("1.2.0", s));
  EXPECT_EQ(restarter_.runs, 1);
  EXPECT_FALSE(quit_went_on);
  EXPECT_FALSE(server_handle_->lock_state()->quitting);
}

// Each cause of a failed install has its own sentence, saying what the person can do, and
// goes to the log with its detail; the hold is released and the update stays pending.
TEST_F(UpdatesTest, EachInstallFailureSaysWhyAndLogsTheCause) {
  auto s = services();
  std::vector<std::string> logged;
  s.log = [&](const std::string& line) { logged.push_back(line); };
  ASSERT_TRUE(check_update(updates_, s));
  // Builds an error with a detail for the log and a path for the sentence. For `folder_lost` that
  // path is the program file to start, not a folder.
  const auto failure = [](InstallCause cause, const char* folder, std::uint64_t needed = 0) {
    InstallError error(cause, std::string("detail: errno 28, ") + folder, folder);
    error.needed_bytes = needed;
    return error;
  };
  struct Case {
    InstallError error;
    bool before_download;  // package_file refuses: nothing is fetched
    const char* answer;
  };
  const Case cases[] = {
      {failure(InstallCause::no_space, "/opt/Orvanel", 1'500'001), false,
       "There is not enough free disk space to install the update. Free up at least 2 MB and "
       "try again."},
      {failure(InstallCause::no_space, "/opt/Orvanel", 0), false,
       "There is not enough free disk space to install the update. Free up at least 1 MB and "
       "try again."},
      {failure(InstallCause::no_permission, "/opt/Orvanel"), true,
       "Orvanel is not allowed to change its folder /opt/Orvanel. Install the update as the user "
       "who owns that folder, or download the new version from the website."},
      {failure(InstallCause::cannot_swap, "/mnt/nfs/Orvanel"), false,
       "The disk that holds /mnt/nfs/Orvanel cannot swap in the new version. Download the new "
       "version from the website and install it by hand."},
      {failure(InstallCause::folder_changed, "/opt/Orvanel"), false,
       "The program folder /opt/Orvanel is missing or was changed during the update. Start "
       "Orvanel again and try once more."},
      {failure(InstallCause::folder_lost, "/opt/.Orvanel.old-0123456789ab/orvanel"), false,
       "The update could not put the program folder back in place. Start "
       "/opt/.Orvanel.old-0123456789ab/orvanel once, and it moves the folder back."},
      {failure(InstallCause::not_own_folder, "/usr/local/bin"), true,
       "This copy of Orvanel is not in a folder of its own, so it cannot update itself. Download "
       "the new version from the website."},
      {failure(InstallCause::busy, "/opt/Orvanel"), false, kBusy},
      {failure(InstallCause::other, "/opt/Orvanel"), false, kInstall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Both answers are cleared first, so that an error left from the case before cannot decide
    // this one. Then the error goes either to the question before the download or to the install
    // itself.
    installer_.place = {};
    installer_.answer = {};
    (c.before_download ? installer_.place : installer_.answer) = c.error;
    logged.clear();
    const int fetched = fetches_;
    EXPECT_EQ(error_of(install("1.2.0", s)), c.answer);
    // A refusal from `package_file` must come before the fetch, so the count stays the same; a
    // failure of the install comes after exactly one, the package.
    EXPECT_EQ(fetches_ - fetched, c.before_download ? 0 : 1);
    ASSERT_EQ(logged.size(), 1u);
    // The sentence for the person leaves out the system's detail, so the log line has to carry it.
    EXPECT_NE(logged[0].find(c.error.detail), std::string::npos) << logged[0];
    EXPECT_FALSE(updating());
    EXPECT_EQ(pending_version(), "1.2.0");
    EXPECT_EQ(restarter_.runs, 0);
  }
}

// A disk too full for the download: the answer says how much more to free (the rest of the
// package, counted as it still arrives), not "try again later". The download goes to a small
// file system of a child process's own.
TEST_F(UpdatesTest, ADiskTooFullForTheDownloadSaysHowMuchToFree) {
  std::string big(3'000'000, '\0');
  std::uint32_t x = 7;
  for (auto& c : big) {  // incompressible: the package is as large as its contents
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  package_ = testing::make_tar_gz({{"orvanel-desktop", big, {}, 0755}});
  serve("1.2.0", package_url());
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));
  const auto small = folder_ / "small";
  fs::create_directories(small);
  const auto report = testing::in_child(testing::ChildSetup::own_small_disk, [&]() -> std::string {
    // The disk holds 1,048,576 bytes and the package a little over 3,000,000, so roughly 1.95
    // million bytes do not fit. That is shown as 2 MB.
    if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
      return testing::kNotPermitted;
    // The fixture's own installer would put the download on the normal disk; this one puts it on
    // the small one.
    RecordingInstaller installer(small);
    RecordingRestarter restarter;
    const auto done = install_update(updates_, s, {server_handle_, installer, restarter}, "1.2.0");
    // What the child changes in its memory does not reach the test process, so the outcome comes
    // back as text, with a mark if the installer was given a package after all.
    return error_of(done) + (installer.received.empty() ? "" : " (installed)");
  });
  if (report == testing::kNotPermitted)
    GTEST_SKIP() << "this system allows no user namespace with a mount of its own";
  EXPECT_EQ(report,
            "There is not enough free disk space to install the update. Free up at least 2 MB and "
            "try again.");
}

TEST_F(UpdatesTest, TheRealInstallerReplacesAProgramFolderAndNothingElse) {
  const auto install_root = folder_ / "install";
  const auto program = install_root / "orvanel";
  fs::create_directories(program);
  std::ofstream(program / "orvanel-desktop") << "old program";
  // The two folders differ in this file and in their neighbours: the program folder has it, while
  // `bin` lacks it and holds files that belong to others.
  std::ofstream(program / "orvanel-program-folder") << "";
  // The program copied among other programs, as in ~/bin or /usr/local/bin.
  const auto bin = install_root / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "orvanel-desktop") << "old program";
  std::ofstream(bin / "notes.txt") << "mine";
  std::ofstream(bin / "other-tool") << "another program";
  package_ = testing::make_tar_gz(
      {{"orvanel-desktop", "new program", {}, 0755}, {"orvanel-program-folder", ""}});
  serve("1.2.0", package_url());
  const auto s = services();
  ASSERT_TRUE(check_update(updates_, s));

  // Lists the whole tree above both folders, so leftovers of a refused install would show beside
  // them as well as inside. It compares names only; the contents are read separately below.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(install_root))
      found.insert(e.path().lexically_relative(install_root).string());
    return found;
  };
  const auto before = names();
  const int fetched = fetches_;
  TarGzInstaller among_others(bin, "orvanel-desktop");
  EXPECT_EQ(error_of(install_update(updates_, s, {server_handle_, among_others, restarter_},
                                    "1.2.0")),
            "This copy of Orvanel is not in a folder of its own, so it cannot update itself. "
            "Download the new version from the website.");
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read_text(bin / "notes.txt"), "mine");
  EXPECT_EQ(read_text(bin / "orvanel-desktop"), "old program");
  EXPECT_EQ(fetches_, fetched);  // refused before downloading
  EXPECT_FALSE(updating());
  EXPECT_EQ(restarter_.runs, 0);

  // The same pending update serves the second install, since a refusal leaves it stored. The
  // success shows that the refusal before came from the folder and not from the package.
  TarGzInstaller own_folder(program, "orvanel-desktop");
  ASSERT_TRUE(install_update(updates_, s, {server_handle_, own_folder, restarter_}, "1.2.0"));
  EXPECT_EQ(read_text(program / "orvanel-desktop"), "new program");
  EXPECT_EQ(read_text(bin / "notes.txt"), "mine");
  EXPECT_EQ(restarter_.runs, 1);
}

// ---- the daily loop ------------------------------------------------------------------------

TEST_F(UpdatesTest, TheLoopChecksAtOnceThenDailyAndNotWhileTheMarkerExists) {
  const auto s = services();
  using Clock = LoopTimer::Clock;
  // Time moves only when the loop sleeps, so five days pass at once, and a check takes no time:
  // each sleep is measured from the moment of the check before it.
  Clock::time_point now{};
  std::vector<Clock::duration> sleeps;
  std::vector<int> fetched_at_wake;
  int wakes = 0;
  // Day 0 checks; the marker appears before day 2 and goes before day 4.
  const LoopTimer timer{
      [&] { return now; },
      [&](Clock::time_point until) {
        sleeps.push_back(until - now);
        now = until;
        // Read before the marker changes, so each entry counts the checks made up to that wake.
        // The marker written at wake 2 stops the checks of days 2 and 3; its removal at wake 4
        // allows that of day 4, seen at wake 5.
        fetched_at_wake.push_back(fetches_);
        ++wakes;
        if (wakes == 2)
          std::ofstream(updates_.marker) << "";
        if (wakes == 4)
          fs::remove(updates_.marker);
        // False at the fifth wake ends the loop with no further check, which is why the total
        // stays at 3.
        return wakes < 5;
      }};
  run_update_loop(updates_, s, timer);
  EXPECT_EQ(sleeps, std::vector<Clock::duration>(5, std::chrono::seconds(86'400)));
  // Checks on days 0, 1 and 4; none on days 2 and 3.
  EXPECT_EQ(fetched_at_wake, (std::vector<int>{1, 2, 2, 2, 3}));
  EXPECT_EQ(fetches_, 3);
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(UpdatesTest, TheLoopThreadChecksAtOnceDropsErrorsAndStopsWhenAsked) {
  server_.set_behaviour({.status = 500});
  const auto start = std::chrono::steady_clock::now();
  {
    // The scope ends the thread before the expectations below and before TearDown. It has to,
    // because the thread uses `updates_` and callbacks that point into this fixture.
    UpdateLoopThread loop(updates_, services());
    ASSERT_TRUE(server_.wait_for_requests(1, 3s));
  }  // ends the 24-hour sleep at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The 500 leaves nothing pending and sends no event; the loop has no one to give the error text
  // to.
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_EQ(events_, 0);
}

}  // namespace
}  // namespace ov::updates
