// The program's update commands called from its settings page against an update site of the
// test's on loopback.
#include <poll.h>
#include <sys/inotify.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run.h"
#include "updates/testing/minisign_signer.h"
#include "updates/testing/package_builder.h"

namespace ov::app::e2e {
namespace {

class UpdateSiteRun : public ScriptedRun {
 protected:
  // The manifest offers 9.9.9, whose package is `package_`.
  http::testing::Behaviour offering() const {
    const Json manifest = {{"version", "9.9.9"},
                           {"protocol", 3},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", site_.url("/dl/desktop/v3/orvanel-desktop.tar.gz")},
                               {"signature", signer_.sign(package_, signed_for_9_9_9())}}}}}};
    http::testing::Behaviour behaviour;
    behaviour.routes = {{"/dl/desktop/v3/latest.json", http::testing::Reply{200, manifest.dump(), {}}},
                        {"/dl/desktop/v3/orvanel-desktop.tar.gz", http::testing::Reply{200, package_, {}}}};
    return behaviour;
  }

  static updates::testing::SignOptions signed_for_9_9_9() {
    updates::testing::SignOptions options;
    options.trusted_comment = "timestamp:1760000000\tfile:orvanel-desktop.tar.gz\tversion:9.9.9";
    return options;
  }

  // The program in a folder of its own, as a package installs it, so that it may be updated.
  void install_program() {
    const fs::path folder = home_ / "Orvanel";
    fs::create_directories(folder);
    std::ofstream(folder / "orvanel-program-folder");
    std::error_code error;
    fs::create_hard_link(program_, folder / "orvanel", error);
    if (error)
      fs::copy_file(program_, folder / "orvanel");
    program_ = folder / "orvanel";
  }

  std::vector<std::string> site_env(std::chrono::milliseconds limit) {
    std::ofstream(home_ / "update-ca.pem") << ca_.cert_pem();
    auto env = script_env();
    env.push_back("ORVANEL_TEST_UPDATE_HOST=" + site_.host());
    env.push_back("ORVANEL_TEST_UPDATE_KEY=" + signer_.public_key_text());
    env.push_back("ORVANEL_TEST_UPDATE_CA=" + (home_ / "update-ca.pem").string());
    env.push_back("ORVANEL_TEST_UPDATE_LIMIT_MS=" + std::to_string(limit.count()));
    return env;
  }

  // The first folder named `prefix…` created in the home folder, which `watch` watches, within
  // `limit`.
  std::optional<fs::path> created_folder(int watch, const std::string& prefix,
                                                std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{watch, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len > 0 && (event->mask & IN_ISDIR) != 0 &&
            std::string(event->name).starts_with(prefix))
          return home_ / event->name;
      }
    }
  }

  // After a restart: the new program's page answers (its own script pipe), then a quit ends
  // it with 0. Only for a program that runs: the pipe waits for its reader.
  void come_back_and_quit(pid_t pid) {
    scripts_.reset();
    sent_ = 0;
    fs::remove(home_ / "answers");
    EXPECT_TRUE(page_answers()) << "the restarted program's page did not answer";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
  }

  std::string package_ = "package bytes";
  updates::testing::TestSigner signer_;
  http::testing::LoopbackHttpsServer site_{ca_.issue({"127.0.0.1"})};
};

// A check held on a manifest that never comes and an install held on a download that stalls,
// each longer than WebKit keeps its idle script context (ten seconds), round after round: the
// page gets each refusal, and the program lives on. Answers of calls held that long brought
// JavaScriptCore's heap down in the second round.
TEST_F(UpdateSiteRun, CallsHeldOnAStalledSiteAreAnsweredRoundAfterRound) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that ended fails the test, not the test's own writes
  install_program();
  const pid_t pid = launch({"--hidden"}, site_env(12s));
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  // The page's call, held until the site's limit passes; the answer the page got.
  auto held = [&](const std::string& call) {
    EXPECT_EQ(script("const settle = (p) => p.then((ok) => ({ok}), (err) => ({err})); window.held = settle(" +
                     call + "); return 1;"),
              "ok 1");
    // The script's own answer comes only with the call's.
    const std::string answer = script("return await window.held;");
    const auto ended = wait_exit(pid, 0ms);
    EXPECT_FALSE(ended) << "the program ended with " << *ended << ":\n" << stderr_of(0);
    return answer;
  };
  for (int round = 0; round < 5 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    http::testing::Behaviour stalled;
    stalled.mode = http::testing::Mode::stall_after_request;
    site_.set_behaviour(stalled);
    EXPECT_EQ(held(R"(window.__ORVANEL__.invoke("check_update", {}))"),
              R"(ok {"err":"Could not check for updates. Try again later."})");

    site_.set_behaviour(offering());
    EXPECT_EQ(invoke("check_update"), "ok null");
    auto stalling = offering();
    stalling.announced_length = package_.size() + 1;  // the last byte never comes
    site_.set_behaviour(stalling);
    EXPECT_EQ(held(R"(window.__ORVANEL__.invoke("install_update", {version: "9.9.9"}))"),
              R"(ok {"err":"Could not download and verify the update. Try again later."})");
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// Killed between the two moves of a swap, an install left the program folder missing, its old
// copy and a partly unpacked new one beside it. The person starts the old copy: at start it
// moves back into the program folder's place, and the partial one is removed. That program then
// installs an update and comes back from the program folder (before, its restart started the
// old copy's path, which no longer existed, and it ended with 70).
TEST_F(UpdateSiteRun, AStartPutsBackTheProgramFolderAnInstallCutShortLeftMissing) {
  ::signal(SIGPIPE, SIG_IGN);
  install_program();
  package_ = updates::testing::make_tar_gz(
      {{"orvanel-program-folder", ""}, {"orvanel", read_file(program_), {}, 0755}});
  site_.set_behaviour(offering());
  const fs::path folder = home_ / "Orvanel";
  const fs::path old_copy = home_ / ".Orvanel.old-0123456789ab";
  const fs::path partial = home_ / ".Orvanel.new-0123456789ab";
  fs::rename(folder, old_copy);
  fs::create_directories(partial / "lib");
  std::ofstream(partial / "lib" / "part.so") << "part";
  program_ = old_copy / "orvanel";

  const pid_t pid = launch({"--hidden"}, site_env(150s));
  ASSERT_TRUE(started()) << stderr_of(0);
  EXPECT_TRUE(fs::exists(folder / "orvanel"));
  EXPECT_TRUE(fs::exists(folder / "orvanel-program-folder"));
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_FALSE(fs::exists(partial));

  wait_page();
  ASSERT_EQ(invoke("check_update"), "ok null");
  const auto before = program_image(pid);
  ASSERT_EQ(script(R"(window.__ORVANEL__.invoke("install_update", {version: "9.9.9"}); return 1;)"), "ok 1");
  const bool came_back = eventually(
      [&] {
        const auto now = program_image(pid);
        return now && now != before && now == file_identity(folder / "orvanel");
      },
      180s);
  ASSERT_TRUE(came_back) << "the program did not come back from " << folder << "; it "
                         << (::kill(pid, 0) == 0 ? "runs" : "has ended") << ":\n"
                         << stderr_of(0);
  come_back_and_quit(pid);
}

// Two copies of the program with runtime folders (and homes) of their own, as under sudo or in
// another user's session, share one program folder. One installs; while it unpacks, the other
// starts, and its start-up repair leaves the install's copies alone; the install then comes
// back as the installed program. Before, the second copy's repair removed the copy being
// unpacked, and the folder ended empty.
TEST_F(UpdateSiteRun, ASecondCopyStartingDuringAnInstallLeavesItAlone) {
  ::signal(SIGPIPE, SIG_IGN);
  install_program();
  const fs::path folder = home_ / "Orvanel";
  // Large enough that unpacking lasts long after the test has seen it begin.
  package_ = updates::testing::make_tar_gz({{"orvanel-program-folder", ""},
                                            {"orvanel", read_file(program_), {}, 0755},
                                            {"padding", std::string(std::size_t{96} << 20, '\0')}});
  site_.set_behaviour(offering());
  const pid_t first = launch({"--hidden"}, site_env(150s));
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  ASSERT_EQ(invoke("check_update"), "ok null");

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, home_.c_str(), IN_CREATE), 0);
  const auto before = program_image(first);
  ASSERT_EQ(script(R"(window.__ORVANEL__.invoke("install_update", {version: "9.9.9"}); return 1;)"), "ok 1");
  const auto unpacking = created_folder(watch, ".Orvanel.part-", 180s);
  ::close(watch);
  ASSERT_TRUE(unpacking) << stderr_of(0);
  ::kill(first, SIGSTOP);  // held half-way through unpacking, its lock taken
  ASSERT_TRUE(fs::exists(*unpacking)) << "the install unpacked before the test could hold it";

  const fs::path other = home_ / "other";
  fs::create_directories(other / "run");
  fs::permissions(other / "run", fs::perms::owner_all);
  const pid_t second = launch({"--hidden"}, {"HOME=" + other.string(),
                                             "XDG_RUNTIME_DIR=" + (other / "run").string()});
  const fs::path other_data = other / ".local/share/app.orvanel.desktop";
  EXPECT_TRUE(started_in(other_data)) << stderr_of(1);
  EXPECT_TRUE(fs::exists(*unpacking));
  ::kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second), 0) << stderr_of(1);

  ::kill(first, SIGCONT);
  const bool came_back = eventually(
      [&] {
        const auto now = program_image(first);
        return now && now != before && now == file_identity(folder / "orvanel");
      },
      180s);
  ASSERT_TRUE(came_back) << "the installing copy did not come back; it "
                         << (::kill(first, 0) == 0 ? "runs" : "has ended") << ":\n"
                         << stderr_of(0);
  EXPECT_TRUE(fs::exists(folder / "orvanel-program-folder"));
  come_back_and_quit(first);
}

// Ten good installs in a row on a busy machine, each a package of the whole program folder:
// every time the same process comes back running the program file the install put in place, its
// page answers, and no child of the program before is left to it, not even one to reap. A
// "browser" the person opened from a link before the first install lives through them all.
TEST_F(UpdateSiteRun, EveryGoodInstallComesBackAsTheInstalledProgram) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that ended fails the test, not the test's own writes
  install_program();
  package_ = updates::testing::make_tar_gz(
      {{"orvanel-program-folder", ""}, {"orvanel", read_file(program_), {}, 0755}});
  site_.set_behaviour(offering());
  const fs::path opener = home_ / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (home_ / "browser.pid").string() << ".new'\nmv '"
                        << (home_ / "browser.pid").string() << ".new' '" << (home_ / "browser.pid").string()
                        << "'\nexec sleep 600\n";
  fs::permissions(opener, fs::perms::owner_all);
  // A whole Debug build of the program is the package: on a busy machine its download, check and
  // unpacking take their time.
  auto env = site_env(150s);
  env.push_back("ORVANEL_TEST_BROWSER_OPENER=" + opener.string());
  env.push_back("ORVANEL_TEST_WEBSITE_URL=https://site.test");

  const MachineLoad load(3);
  const pid_t pid = launch({"--hidden"}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  ASSERT_EQ(invoke("open_link", R"({id: "website"})"), "ok null");
  ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "browser.pid"); }));
  const pid_t browser = std::stoi(read_file(home_ / "browser.pid"));
  pids_.push_back(browser);  // ended with the test

  int came_back = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const auto before = program_image(pid);
    ASSERT_EQ(invoke("check_update"), "ok null");
    // The call never answers: the program restarts. Should it answer, the page keeps what it said.
    ASSERT_EQ(script(R"(window.installOutcome = "no answer"; )"
                     R"(window.__ORVANEL__.invoke("install_update", {version: "9.9.9"}).then()"
                     R"(() => { window.installOutcome = "answered"; }, (e) => { window.installOutcome = String(e); }); )"
                     R"(return 1;)"),
              "ok 1");
    const bool replaced = eventually(
        [&] {
          const auto now = program_image(pid);
          return now && now != before && now == file_identity(program_);
        },
        180s);
    if (!replaced) {
      std::error_code ec;
      const auto image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      ADD_FAILURE() << "the program did not come back as the installed file; it "
                    << (::kill(pid, 0) == 0 ? "runs " + image.string() : std::string("has ended"))
                    << "; the page's install call: " << script("return window.installOutcome;");
      break;
    }
    // The old program's end of the script pipe went with it; the new one opens its own.
    scripts_.reset();
    sent_ = 0;
    fs::remove(home_ / "answers");
    if (!page_answers()) {
      ADD_FAILURE() << "the restarted program's page did not answer";
      break;
    }
    ++came_back;
    for (const auto& [child, state] : children_of(pid))
      EXPECT_NE(state, 'Z') << "a child left to reap: " << child;
    EXPECT_EQ(::kill(browser, 0), 0) << "the browser ended";
  }
  EXPECT_EQ(came_back, 10) << stderr_of(0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

}  // namespace
}  // namespace ov::app::e2e
