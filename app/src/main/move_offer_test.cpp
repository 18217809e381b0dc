/*
 * Tests the path helpers on plain strings and the move itself on a temporary folder tree. The
 * fixture builds a source bundle under a "Volumes" folder and an empty "Applications" folder, and
 * its fake runner records each command instead of running it. Alerts are answered from a queue and
 * pauses are only added up, so the tests check the files left behind, the questions asked and the
 * commands issued.
 */
#include "main/move_offer.h"

#include <fstream>

#include <gtest/gtest.h>

namespace ov::app {
namespace {

namespace fs = std::filesystem;

TEST(MoveOfferPaths, FindsTheBundleAndComparesFoldersByComponent) {
  EXPECT_EQ(bundle_of_executable("/Users/a/Downloads/Orvanel.app/Contents/MacOS/orvanel"),
            fs::path("/Users/a/Downloads/Orvanel.app"));
  // Three levels up is "/opt", which has no "app" extension.
  EXPECT_EQ(bundle_of_executable("/opt/orvanel/bin/orvanel"), std::nullopt);
  EXPECT_EQ(bundle_of_executable("/x/.app/Contents/MacOS/orvanel"), std::nullopt);
  // The parent of "MacOS" is empty, so the climb stops before a bundle is reached.
  EXPECT_EQ(bundle_of_executable("MacOS/orvanel"), std::nullopt);

  EXPECT_TRUE(path_inside("/Applications/Orvanel.app", "/Applications"));
  EXPECT_TRUE(path_inside("/Applications/Tools/Orvanel.app", "/Applications"));
  // A plain string prefix test would wrongly accept this one.
  EXPECT_FALSE(path_inside("/ApplicationsOld/Orvanel.app", "/Applications"));
  EXPECT_TRUE(path_inside("/Users/a/Applications/Orvanel.app", "/Users/a/Applications/"));

  EXPECT_EQ(mounted_volume_of("/Volumes/Orvanel 1.1/Orvanel.app"), fs::path("/Volumes/Orvanel 1.1"));
  EXPECT_EQ(mounted_volume_of("/Users/a/Downloads/Orvanel.app"), std::nullopt);
  // The folder itself holds no volume name.
  EXPECT_EQ(mounted_volume_of("/Volumes"), std::nullopt);
}

// The installed file contains "old" or is absent, while the source contains "new", which tells the
// tests which copy ended up in place.
class MoveOfferTest : public ::testing::Test {
 protected:
  MoveOfferTest() {
    std::string pattern = (fs::temp_directory_path() / "ov-move-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "Applications");
    fs::create_directories(root_ / "Volumes/Orvanel/Orvanel.app/Contents/MacOS");
    std::ofstream(root_ / "Volumes/Orvanel/Orvanel.app/Contents/MacOS/orvanel") << "new";
  }
  ~MoveOfferTest() override { fs::remove_all(root_); }

  // Takes the runner's address as it is now: script(), or any other change of runner_, has to come
  // before this call, or the offer points to a destroyed runner.
  MoveOffer offer(std::string key = "updater-key") {
    MoveOffer o;
    o.updater_key = std::move(key);
    o.executable = root_ / "Volumes/Orvanel/Orvanel.app/Contents/MacOS/orvanel";
    o.home = (root_ / "home").string();
    o.ask_alert = [this](const std::string& title, const std::string&, const std::string& first,
                         const std::string&) {
      asked_.push_back(title + "|" + first);
      // Answers are used up in order; once none are left, the alert is answered with its second
      // button, Quit.
      bool answer = answers_.empty() ? false : answers_.front();
      if (!answers_.empty())
        answers_.erase(answers_.begin());
      return answer;
    };
    // Returns the key as the text, so the tests compare keys and not a language's wording.
    o.translate = [](std::string_view text_key) { return std::string(text_key); };
    o.processes = runner_.get();
    o.applications = root_ / "Applications";
    o.installed = root_ / "Applications/Orvanel.app";
    // The same number heads the fake pgrep list, which lets the tests see that the program spares
    // itself.
    o.own_pid = 4242;
    o.sleep = [this](std::chrono::milliseconds d) { slept_ += d; };
    return o;
  }

  // A runner whose ditto copies for real and whose process list holds the given copies.
  void script(bool ditto_works) {
    runner_ = std::make_unique<FakeProcessRunner>([this, ditto_works](const std::vector<std::string>& argv)
                                    -> Result<ProcessOutput> {
      // Three processes: 4242 is the program itself, 77 runs from the installed bundle and 78 from
      // somewhere else. Only 77 should be stopped.
      if (argv[0] == "/usr/bin/pgrep")
        return ProcessOutput{0, false, "4242\n77\n78\n"};
      // argv[4] is the pid in "ps -o comm= -p <pid>".
      if (argv[0] == "/bin/ps")
        return ProcessOutput{0, false, argv[4] == "77" ? (root_ / "Applications/Orvanel.app/Contents/MacOS/orvanel\n").string() : "/usr/bin/other\n"};
      if (argv[0] == "/usr/bin/ditto") {
        if (!ditto_works)
          return ProcessOutput{1, false, ""};
        fs::copy(argv[1], argv[2], fs::copy_options::recursive);
        return ProcessOutput{0, false, ""};
      }
      // kill, open and the relaunch shell succeed without doing anything.
      return ProcessOutput{0, false, ""};
    });
  }

  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : runner_->calls())
      out.push_back(call.argv);
    return out;
  }

  fs::path root_;
  std::unique_ptr<FakeProcessRunner> runner_ = std::make_unique<FakeProcessRunner>();
  std::vector<bool> answers_;
  std::vector<std::string> asked_;
  std::chrono::milliseconds slept_{0};
};

// Each offer breaks one condition and keeps the others valid: a key of spaces only, a bundle in a
// subfolder of Applications, one in the home's Applications, and a call off the main thread.
TEST_F(MoveOfferTest, ABuildWithoutUpdaterKeyOrABundleInApplicationsGetsNoOffer) {
  EXPECT_EQ(run_move_offer(offer("  ")), std::nullopt);
  auto inside = offer();
  inside.executable = root_ / "Applications/Sub/Orvanel.app/Contents/MacOS/orvanel";
  EXPECT_EQ(run_move_offer(inside), std::nullopt);
  auto in_home = offer();
  in_home.executable = root_ / "home/Applications/Orvanel.app/Contents/MacOS/orvanel";
  EXPECT_EQ(run_move_offer(in_home), std::nullopt);
  auto not_main = offer();
  not_main.on_main_thread = false;
  EXPECT_EQ(run_move_offer(not_main), std::nullopt);
  // No alert and no command: even the search for running copies must wait until an offer applies.
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(runner_->calls().empty());
}

TEST_F(MoveOfferTest, QuitChangesNothing) {
  script(true);
  answers_ = {false};
  EXPECT_EQ(run_move_offer(offer()), 0);
  EXPECT_EQ(asked_, std::vector<std::string>{"move.ask.title|move.ask.ok"});
  // Running copies are not looked for, let alone stopped, before the person agrees.
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_FALSE(fs::exists(root_ / "Applications/Orvanel.app"));
}

TEST_F(MoveOfferTest, MovingStopsTheInstalledCopyReplacesItAndRelaunches) {
  fs::create_directories(root_ / "Applications/Orvanel.app/Contents/MacOS");
  std::ofstream(root_ / "Applications/Orvanel.app/Contents/MacOS/orvanel") << "old";
  script(true);
  answers_ = {true};
  EXPECT_EQ(run_move_offer(offer()), 0);
  std::ifstream installed(root_ / "Applications/Orvanel.app/Contents/MacOS/orvanel");
  std::string content;
  installed >> content;
  EXPECT_EQ(content, "new");
  EXPECT_FALSE(fs::exists(root_ / "Applications/Orvanel.app.moving"));
  EXPECT_FALSE(fs::exists(root_ / "Applications/Orvanel.app.old"));
  auto calls = argvs();
  const std::vector<std::string> kill_77{"/bin/kill", "77"};
  EXPECT_NE(std::find(calls.begin(), calls.end(), kill_77), calls.end());
  // Neither the program's own 4242 nor the unrelated 78 may be signalled.
  for (const auto& argv : calls)
    EXPECT_FALSE(argv[0] == "/bin/kill" && argv[1] != "77");
  // One pause in all, although the list held two other processes.
  EXPECT_EQ(slept_, std::chrono::milliseconds(800));
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"/bin/sh", "-c", std::string(kRelaunchScript),
                                      (root_ / "Applications/Orvanel.app").string(),
                                      ""}));  // not below the real "/Volumes"
  // Fails when an edit changes the script's length, which the comparison above can't notice, as it
  // uses the same constant.
  EXPECT_EQ(kRelaunchScript.size(), 79u);
}

TEST_F(MoveOfferTest, AFailedCopyOffersFinderAndKeepsTheInstalledCopy) {
  fs::create_directories(root_ / "Applications/Orvanel.app");
  script(false);
  // The first answer accepts the move, the second asks to see the bundle after the failure.
  answers_ = {true, true};
  EXPECT_EQ(run_move_offer(offer()), 0);
  EXPECT_TRUE(fs::exists(root_ / "Applications/Orvanel.app"));
  EXPECT_FALSE(fs::exists(root_ / "Applications/Orvanel.app.moving"));
  EXPECT_EQ(asked_.back(), "move.failed.title|move.failed.ok");
  // Finder is pointed at the source bundle, the one the person can still drag over by hand.
  EXPECT_EQ(argvs().back(),
            (std::vector<std::string>{"/usr/bin/open", "-R",
                                      (root_ / "Volumes/Orvanel/Orvanel.app").string()}));
}

TEST_F(MoveOfferTest, AFailedRenameLeavesTheOldInstalledCopyInPlace) {
  fs::create_directories(root_ / "Applications/Orvanel.app/Contents");
  std::ofstream(root_ / "Applications/Orvanel.app/Contents/old") << "old";
  // ditto "copies" a file where a folder is expected: the rename over the old folder's place
  // still works, so make the rename fail by a copy that never appears.
  runner_ = std::make_unique<FakeProcessRunner>([](const std::vector<std::string>&) -> Result<ProcessOutput> {
    // Success with empty output for every command: no process is listed, and ditto seems to work
    // though ".moving" never appears.
    return ProcessOutput{0, false, ""};
  });
  auto o = offer();
  EXPECT_FALSE(move_to_applications(o, root_ / "Volumes/Orvanel/Orvanel.app"));
  // The old bundle had already been renamed aside when the second rename failed, so finding its
  // file here proves that it was brought back.
  EXPECT_TRUE(fs::exists(root_ / "Applications/Orvanel.app/Contents/old"));
  EXPECT_FALSE(fs::exists(root_ / "Applications/Orvanel.app.old"));
}

}  // namespace
}  // namespace ov::app
