/*
 * Runs the file keychain against real folders made under the system's temporary directory. The
 * fixture gives each of its tests a keychain folder that does not exist yet, so the first add also
 * has to create it. The plain tests cover a keychain without a folder and the handling of HOME,
 * which they set and put back. The last two tests let processes and then threads race for one
 * item, and judge the result by counting winners and duplicates.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "keychain/file_keychain.h"

namespace ov::keychain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view service = "app.orvanel.desktop";
constexpr std::string_view account = "store-key";

// Owns a fresh folder for one test and removes it with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's inside this string, so it has to be a writable copy.
    std::string pattern = (fs::temp_directory_path() / "ov-keychain-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The mask drops the file type bits but keeps setuid, setgid and sticky, so an unexpected one of
// those fails the comparison too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::uint8_t> filled(std::uint8_t b, std::size_t n = 32) {
  return std::vector(n, b);
}

// The order of the members matters: folder_ is built from temp_ and keychain_ from folder_.
// Destruction runs the other way, so the folder on disk goes last.
class FileKeychainTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  fs::path folder_ = temp_.path() / ".config" / "app.orvanel.desktop" / "keychain";
  FileKeychain keychain_{folder_};
};

TEST_F(FileKeychainTest, AddThenFindWithPrivateModes) {
  // At this point the folder itself is missing, and that must read as an absent item rather than
  // as an error of its own.
  auto missing = keychain_.find_generic_password(service, account);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().status, status_item_not_found);

  ASSERT_TRUE(keychain_.add_generic_password(service, account, filled(7)).ok());
  auto found = keychain_.find_generic_password(service, account);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, filled(7));

  EXPECT_EQ(mode_of(folder_), 0700u);
  // The parent did not exist either, so the add made it and it must be just as private.
  EXPECT_EQ(mode_of(folder_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(*keychain_.item_path(service, account)), 0600u);
  // Only the item is left in the folder: no temporary file survives an add.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FileKeychainTest, SecondAddIsDuplicateAndKeepsTheFirst) {
  ASSERT_TRUE(keychain_.add_generic_password(service, account, filled(1)).ok());
  auto again = keychain_.add_generic_password(service, account, filled(2));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().status, status_duplicate_item);
  // The refused add must leave the stored bytes alone, so the value is still 1s and not 2s.
  EXPECT_EQ(*keychain_.find_generic_password(service, account), filled(1));
  // Other accounts are other items.
  EXPECT_TRUE(keychain_.add_generic_password(service, "other", filled(3)).ok());
  EXPECT_EQ(*keychain_.find_generic_password(service, account), filled(1));
}

// Slashes and dots are turned into hex digits, so \"..\" for both names gives 2e2e.2e2e.item, a
// plain file name directly in the folder.
TEST_F(FileKeychainTest, NamesNeverLeaveTheFolder) {
  for (std::string_view name : {"../../escape", "/etc/passwd", "a/b", ".."}) {
    auto p = keychain_.item_path(name, name);
    ASSERT_TRUE(p.has_value()) << name;
    EXPECT_EQ(p->parent_path(), folder_) << name;
  }
  // An empty name has no path at all, and the add reports it as a bad parameter before it touches
  // the disk.
  auto empty = keychain_.add_generic_password("", account, filled(1));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().status, status_param);
}

TEST_F(FileKeychainTest, NonRegularItemIsAnError) {
  ASSERT_TRUE(keychain_.add_generic_password(service, "x", filled(1)).ok());
  const auto item = *keychain_.item_path(service, account);
  // The link leads to a valid item, so following it would succeed. The look-up refuses the link
  // when opening it, and that error maps to status_io.
  fs::create_symlink(*keychain_.item_path(service, "x"), item);
  auto r = keychain_.find_generic_password(service, account);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, status_io);
}

TEST(FileKeychain, WithoutHomeThereIsNoKeychain) {
  FileKeychain none(std::nullopt);
  // A look-up without a folder says the item is absent, while an add says there is nowhere to put
  // it.
  EXPECT_EQ(none.find_generic_password(service, account).error().status, status_item_not_found);
  EXPECT_EQ(none.add_generic_password(service, account, filled(1)).error().status,
            status_no_default_keychain);
}

TEST(FileKeychain, DefaultFolderFollowsHome) {
  const char* old = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer hold once setenv changes the variable.
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_keychain_folder(),
            fs::path("/home/someone/.config/app.orvanel.desktop/keychain"));
  ::setenv("HOME", "", 1);
  // An empty HOME counts as none; otherwise the folder would become a path relative to the working
  // directory.
  EXPECT_FALSE(default_keychain_folder().has_value());
  ::setenv("HOME", saved.c_str(), 1);
}

// The folder as a person looks for it: from "~" when it lies in the home.
TEST(FileKeychain, ItsPlaceIsItsFolder) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone/", 1);
  // HOME ends in a slash here, and the shortened form must still have exactly one after the tilde.
  EXPECT_EQ(FileKeychain(fs::path("/home/someone/.config/app.orvanel.desktop/keychain")).place(),
            "~/.config/app.orvanel.desktop/keychain");
  EXPECT_EQ(FileKeychain(fs::path("/srv/linkhost/keys")).place(), "/srv/linkhost/keys");
  // This folder shares the letters of the home's name but is not inside it, so it stays written in
  // full.
  EXPECT_EQ(FileKeychain(fs::path("/home/someoneelse/keys")).place(), "/home/someoneelse/keys");
  EXPECT_EQ(FileKeychain(std::nullopt).place(), "no keychain folder");
  ::setenv("HOME", saved.c_str(), 1);
}

// Many processes add the same item at once, as several copies of the program would on their
// first start: exactly one add succeeds, the others see "duplicate", and the item holds the
// winner's bytes whole.
TEST_F(FileKeychainTest, RacingProcessesCreateTheItemOnce) {
  constexpr int racers = 12;
  // The pipe is a starting gate. Nothing is written to it, so a child's read returns only once the
  // parent and all the children have closed their write ends.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < racers; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // returns 0 when the parent closes the pipe
      FileKeychain mine(folder_);
      // Racer i writes 4096 bytes of value i + 1, so the stored bytes tell who won. The exit code
      // is 0 for a win, 1 for a duplicate and 2 for any other failure. _exit skips the fixture's
      // destructor, which would remove the folder under the other racers.
      auto r = mine.add_generic_password(service, account,
                                         filled(static_cast<std::uint8_t>(i + 1), 4096));
      ::_exit(r.ok() ? 0 : r.error().status == status_duplicate_item ? 1 : 2);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  int winners = 0;
  int duplicates = 0;
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    // Each comparison adds 1 or 0. An exit code of 2 adds to neither count, so the totals below
    // would then fall short.
    winners += WEXITSTATUS(st) == 0;
    duplicates += WEXITSTATUS(st) == 1;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(duplicates, racers - 1);
  auto item = keychain_.find_generic_password(service, account);
  ASSERT_TRUE(item.ok());
  ASSERT_EQ(item->size(), 4096u);
  // Any racer may win, so the first byte picks the expected value and the other bytes must match
  // it; a mix of two writers would show.
  EXPECT_EQ(*item, filled((*item)[0], 4096));
  // The losers too must have removed their temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FileKeychainTest, RacingThreadsCreateTheItemOnce) {
  constexpr int racers = 8;
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never moves.
  std::vector<int> outcome(racers, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      FileKeychain mine(folder_);
      auto r = mine.add_generic_password(service, account, filled(static_cast<std::uint8_t>(i)));
      // 0 stands for success, and a failed add records its status.
      outcome[static_cast<std::size_t>(i)] = r.ok() ? 0 : r.error().status;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 0), 1);
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), status_duplicate_item), racers - 1);
}

}  // namespace
}  // namespace ov::keychain
