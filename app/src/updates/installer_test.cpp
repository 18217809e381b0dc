// The installer on real folders: only a folder of the program's own, unpacking, the refusals
// of unsafe entries, the swap and its undoing.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/installer.h"
#include "updates/package_extractor.h"
#include "updates/package_file.h"
#include "updates/testing/child_process.h"
#include "updates/testing/package_builder.h"

namespace ov::updates {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::PackageEntry;
using Kind = PackageEntry::Kind;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a folder holds, with each file's contents.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    contents[entry.path().lexically_relative(folder).string()] =
        entry.is_regular_file() ? read_file(entry.path()) : "";
  return contents;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).string());
  return names;
}

using testing::ChildSetup;
using testing::in_child;
using testing::kNotPermitted;

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_ / "lib");
    std::ofstream(program_ / "orvanel-program-folder") << "";
    std::ofstream(program_ / "orvanel-desktop") << "old program";
    fs::permissions(program_ / "orvanel-desktop", fs::perms(0755));
    std::ofstream(program_ / "lib" / "old.so") << "old lib";
    ::chmod(program_.c_str(), 0751);
    std::ofstream(outside_) << "untouched";
  }
  void TearDown() override { remove_tree(root_); }

  // What the installed folder holds and what lies beside it.
  std::set<std::string> around() const { return names_in(root_ / "install"); }

  // The package as the installer gets it: in a file it downloaded into.
  PackageFile file_of(const std::string& package) {
    TarGzInstaller installer(program_, "orvanel-desktop");
    auto file = installer.package_file();
    EXPECT_TRUE(file) << file.error().detail;
    EXPECT_TRUE(file->append(bytes_of(package)));
    return std::move(*file);
  }
  InstallStatus install(TarGzInstaller& installer, const std::string& package,
                 const StopCheck& stopping = {}) {
    return installer.install(file_of(package), stopping);
  }
  // The names beside the installed folder, with the folder's own.
  std::set<std::string> beside() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "install"))
      names.insert(e.path().filename().string());
    return names;
  }

  fs::path root_ = fs::temp_directory_path() / ("ov-installer-" + to_hex(random_vector(6)));
  fs::path program_ = root_ / "install" / "orvanel";
  fs::path outside_ = root_ / "install" / "x";
  std::vector<PackageEntry> good_ = {
      {"./", "", Kind::folder, 0755},
      {"./orvanel-desktop", "new program", Kind::file, 0755},
      {"./orvanel-program-folder", "", Kind::file, 0644},
      {"./lib/", "", Kind::folder, 0755},
      {"./lib/new.so", "new lib", Kind::file, 0644},
      {"./lib/link.so", "new.so", Kind::symlink, 0777},
  };
};

TEST_F(InstallerTest, ReplacesTheFolderWithThePackagesAndLeavesNothingBeside) {
  TarGzInstaller installer(program_, "orvanel-desktop");
  const auto done = install(installer, make_tar_gz(good_));
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(names_in(program_), (std::set<std::string>{"orvanel-desktop", "orvanel-program-folder",
                                                       "lib", "lib/new.so", "lib/link.so"}));
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");
  EXPECT_EQ(read_file(program_ / "lib" / "link.so"), "new lib");
  struct stat folder {};
  ASSERT_EQ(::stat(program_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0751u);  // the installed folder's permissions carry over
  EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"}));
}

// Nothing is written outside the new folder, the installed folder stays, and the new folder
// is removed.
TEST_F(InstallerTest, UnsafeOrIncompletePackagesChangeNothing) {
  const std::string absolute = (root_ / "install" / "abs").string();
  struct Case {
    const char* what;
    std::vector<PackageEntry> extra;
  };
  const Case cases[] = {
      {"a .. entry", {{"../x", "overwritten"}}},
      {"a .. entry deeper down", {{"lib/../../x", "overwritten"}}},
      {"an absolute entry", {{absolute, "written"}}},
      {"a path through a link out of the folder",
       {{"out", root_.string() + "/install", Kind::symlink, 0777}, {"out/x", "overwritten"}}},
      {"a hard link up and out", {{"hl", "overwritten", Kind::hardlink, 0644, "../x"}}},
      {"a hard link to an absolute path",
       {{"hl", "overwritten", Kind::hardlink, 0644, (root_ / "install" / "x").string()}}},
  };
  for (const auto& c : cases) {
    auto entries = good_;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const auto before = around();
    TarGzInstaller installer(program_, "orvanel-desktop");
    EXPECT_FALSE(install(installer, make_tar_gz(entries))) << c.what;
    EXPECT_EQ(read_file(outside_), "untouched") << c.what;
    EXPECT_FALSE(fs::exists(absolute)) << c.what;
    EXPECT_EQ(around(), before) << c.what;
    EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program") << c.what;
  }

  TarGzInstaller installer(program_, "orvanel-desktop");
  const auto before = around();
  const PackageEntry marker{"orvanel-program-folder", ""};
  EXPECT_FALSE(install(installer, make_tar_gz({{"lib/new.so", "no program"}, marker})));
  EXPECT_FALSE(install(installer, make_tar_gz({{"orvanel-desktop", "not executable"}, marker})));
  // Without the marker the new folder could never be updated again.
  EXPECT_FALSE(install(installer, make_tar_gz({{"orvanel-desktop", "new program", Kind::file, 0755}})));
  EXPECT_FALSE(install(installer, "not a package"));
  EXPECT_EQ(around(), before);
}

// The program run where it was built, or copied among other programs and files: an update
// would replace the whole folder, so it is refused before anything is made or moved.
TEST_F(InstallerTest, AFolderThatIsNotTheProgramsOwnIsNeverReplaced) {
  const auto bin = root_ / "home" / "bin";
  const auto home = root_ / "home";
  fs::create_directories(bin);
  std::ofstream(bin / "orvanel-desktop") << "old program";
  fs::permissions(bin / "orvanel-desktop", fs::perms(0755));
  std::ofstream(bin / "notes.txt") << "mine";
  std::ofstream(bin / "other-tool") << "another program";
  const auto package = file_of(make_tar_gz(good_));

  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no marker", [] {}},
      {"a marker that is a link", [&] { fs::create_symlink(program_ / "orvanel-program-folder",
                                                           bin / "orvanel-program-folder"); }},
      {"a marker that is a folder", [&] { fs::create_directory(bin / "orvanel-program-folder"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin / "orvanel-program-folder");
    c.arrange();
    const auto before = contents_of(home);
    TarGzInstaller installer(bin, "orvanel-desktop");
    const auto file = installer.package_file();
    ASSERT_FALSE(file) << c.what;
    EXPECT_NE(file.error().detail.find("orvanel-program-folder"), std::string::npos) << c.what;
    EXPECT_EQ(file.error().cause, InstallCause::not_own_folder) << c.what;
    EXPECT_FALSE(installer.install(package, {})) << c.what;
    EXPECT_EQ(contents_of(home), before) << c.what;
    EXPECT_EQ(read_file(bin / "notes.txt"), "mine") << c.what;
  }
}

TEST_F(InstallerTest, TheDownloadFileIsPrivateAndNamelessBesideTheFolder) {
  const auto before = around();
  TarGzInstaller installer(program_, "orvanel-desktop");
  auto file = installer.package_file();
  ASSERT_TRUE(file) << file.error().detail;
  const std::string bytes(3 * PackageFile::kPiece + 5, 'b');
  ASSERT_TRUE(file->append(bytes_of(bytes)));
  EXPECT_EQ(around(), before);  // nothing to find by name
  std::string read_back;
  std::size_t largest = 0;
  ASSERT_TRUE(file->read([&](std::span<const std::uint8_t> piece) {
    largest = std::max(largest, piece.size());
    read_back.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }));
  EXPECT_TRUE(read_back == bytes);
  EXPECT_EQ(largest, PackageFile::kPiece);
  const auto mapped = file->map();
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->bytes().size(), bytes.size());
}

std::error_code io_error() {
  return std::make_error_code(std::errc::io_error);
}

// The swap's moves with one failing: the exchange itself, or a file system that cannot
// exchange, where the old folder goes aside and is moved back when the new one cannot go in.
TEST_F(InstallerTest, AFailedSwapLeavesTheOldFolderInPlace) {
  struct Case {
    const char* what;
    std::error_code exchange;
    int failing_rename;  // 1: aside, 2: in; 0: none
  };
  const Case cases[] = {
      {"the exchange fails", io_error(), 0},
      {"no exchange here, the move aside fails", std::make_error_code(std::errc::invalid_argument),
       1},
      {"no exchange here, the move in fails", std::make_error_code(std::errc::invalid_argument), 2},
  };
  for (const auto& c : cases) {
    int renames = 0;
    FolderMoves moves{[&](const fs::path&, const fs::path&) { return c.exchange; },
                      [&](const fs::path& from, const fs::path& to) {
                        return ++renames == c.failing_rename ? io_error() : rename_path(from, to);
                      }};
    TarGzInstaller installer(program_, "orvanel-desktop", moves);
    const auto before = around();
    EXPECT_FALSE(install(installer, make_tar_gz(good_))) << c.what;
    EXPECT_EQ(around(), before) << c.what;
    EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program") << c.what;
  }
}

// One exchange where the file system offers it (no move is needed), two moves where not.
TEST_F(InstallerTest, TheSwapIsOneExchangeOrElseTwoMoves) {
  const RenameFn unsupported = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::invalid_argument);
  };
  const RenameFn failing = [](const fs::path&, const fs::path&) { return io_error(); };
  struct Case {
    const char* what;
    FolderMoves moves;
  };
  const Case cases[] = {
      {"an exchange", {exchange_paths, failing}},
      {"no exchange here", {unsupported, rename_path}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "install");
    SetUp();
    TarGzInstaller installer(program_, "orvanel-desktop", c.moves);
    const auto done = install(installer, make_tar_gz(good_));
    ASSERT_TRUE(done) << c.what << ": " << done.error().detail;
    EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program") << c.what;
    EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"})) << c.what;
  }
}

// The new folder cannot go in nor the old one back: the program folder is missing, and the
// two copies beside it are all there is. Both stay, and the next start puts the old one back.
TEST_F(InstallerTest, WhenTheWayBackFailsTooBothCopiesStayForTheNextStart) {
  int renames = 0;
  FolderMoves moves{[](const fs::path&, const fs::path&) {
                      return std::make_error_code(std::errc::invalid_argument);
                    },
                    [&](const fs::path& from, const fs::path& to) {
                      return ++renames >= 2 ? io_error() : rename_path(from, to);
                    }};
  TarGzInstaller installer(program_, "orvanel-desktop", moves);
  EXPECT_FALSE(install(installer, make_tar_gz(good_)));
  EXPECT_FALSE(fs::exists(program_));
  std::map<std::string, std::string> copies;  // ".orvanel.old"/".orvanel.new" → its program
  for (const auto& e : fs::directory_iterator(root_ / "install")) {
    const auto name = e.path().filename().string();
    if (name != "x")
      copies[name.substr(0, name.find('-'))] = read_file(e.path() / "orvanel-desktop");
  }
  EXPECT_EQ(copies, (std::map<std::string, std::string>{{".orvanel.new", "new program"},
                                                        {".orvanel.old", "old program"}}));

  TarGzInstaller next_start(program_, "orvanel-desktop");
  next_start.repair_interrupted_install();
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program");
  EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"}));
}

// What a kill at each step of an install leaves on disk, and the next start. Names the
// installer did not make stay as they are.
TEST_F(InstallerTest, TheNextStartPutsRightWhatAnInterruptedInstallLeft) {
  const auto install_root = root_ / "install";
  const auto staged = install_root / ".orvanel.new-0123456789ab";
  const auto old = install_root / ".orvanel.old-0123456789ab";
  // A copy of the program folder holding `program`; a partial one lacks the marker.
  const auto copy = [](const fs::path& folder, const std::string& program, bool whole = true) {
    fs::create_directories(folder / "lib");
    std::ofstream(folder / "lib" / "new.so") << "lib";
    if (!whole)
      return;
    std::ofstream(folder / "orvanel-desktop") << program;
    fs::permissions(folder / "orvanel-desktop", fs::perms(0755));
    std::ofstream(folder / "orvanel-program-folder") << "";
  };
  const std::set<std::string> bystanders = {".orvanel.new-0123", ".other.new-0123456789ab",
                                            ".orvanel.bak-0123456789ab", ".orvanel-download-x1"};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    fs::path runs_from;
    const char* program;                // what the program folder holds after the start
    std::set<std::string> left_beside;  // beside it, apart from the bystanders and "x"
  };
  const Case cases[] = {
      {"killed while unpacking",
       [&] { copy(staged, "new program", false); },
       program_,
       "old program",
       {}},
      {"killed after the exchange, before the old copy was removed",
       [&] {
         fs::remove_all(program_);
         copy(program_, "new program");
         copy(staged, "old program");
       },
       program_,
       "new program",
       {}},
      {"killed while the old copy was removed",
       [&] { copy(old, "", false); },
       program_,
       "old program",
       {}},
      {"killed between moving the old folder aside and the new one in",
       [&] {
         fs::rename(program_, old);
         copy(staged, "new program");
       },
       program_,
       "old program",
       {}},
      {"the same, with the old copy partly gone",
       [&] {
         fs::remove_all(program_);
         copy(old, "", false);
         copy(staged, "new program");
       },
       program_,
       "new program",
       {}},
      {"the same, started from the new copy",
       [&] {
         fs::rename(program_, old);
         copy(staged, "new program");
       },
       staged,
       "new program",
       {}},
      {"a copy started while the program folder stands",
       [&] { copy(old, "old program"); },
       old,
       "old program",
       {".orvanel.old-0123456789ab"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(install_root);
    SetUp();
    for (const auto& name : bystanders)
      fs::create_directories(install_root / name);
    c.arrange();
    TarGzInstaller installer(c.runs_from, "orvanel-desktop");
    installer.repair_interrupted_install();
    EXPECT_EQ(read_file(program_ / "orvanel-desktop"), c.program) << c.what;
    EXPECT_TRUE(fs::exists(program_ / "orvanel-program-folder")) << c.what;
    auto expected = c.left_beside;
    expected.insert(bystanders.begin(), bystanders.end());
    expected.insert({"orvanel", "x"});
    EXPECT_EQ(beside(), expected) << c.what;
    // The installer goes on with the folder it restored.
    EXPECT_TRUE(installer.package_file()) << c.what;
  }
}

// A quit asks the install to stop: before an entry or before the swap, the install is
// abandoned and the old folder stays as it was.
TEST_F(InstallerTest, AStoppedInstallLeavesTheOldFolderAsItWas) {
  // The new folder is unpacked and has taken the installed folder's permissions (0751): the
  // swap is next.
  const auto ready = [&] {
    for (const auto& e : fs::directory_iterator(root_ / "install"))
      if (e.path() != program_ && e.is_directory() &&
          fs::status(e.path()).permissions() == fs::perms(0751))
        return true;
    return false;
  };
  struct Case {
    const char* what;
    std::function<bool(int asked)> stop;
  };
  const Case cases[] = {
      {"before the first entry", [](int) { return true; }},
      {"between entries", [](int asked) { return asked >= 3; }},
      {"before the swap", [&](int) { return ready(); }},
  };
  for (const auto& c : cases) {
    const auto before = contents_of(root_ / "install");
    int asked = 0;
    bool stopped = false;
    TarGzInstaller installer(program_, "orvanel-desktop");
    EXPECT_FALSE(install(installer, make_tar_gz(good_), [&] {
      stopped = c.stop(++asked);
      return stopped;
    })) << c.what;
    EXPECT_TRUE(stopped) << c.what;
    EXPECT_EQ(contents_of(root_ / "install"), before) << c.what;
  }
}

// A program folder on a file system with room for the download but not for the unpacked
// program: every write that does not reach the disk fails the install with "no space" and what
// to free, and the old program stays whole; a download file that outgrows the disk says "no
// space" too. The small file system is a tmpfs in a user and mount namespace of a child process
// alone, so that the test runs for a developer as for root.
TEST_F(InstallerTest, AFullDiskFailsTheInstallSaysHowMuchToFreeAndKeepsTheOldProgram) {
  std::string big(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)  // compresses well, so the download fits
    big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const auto package = make_tar_gz({{"orvanel-desktop", big, Kind::file, 0755},
                                    {"orvanel-program-folder", ""},
                                    {"VERSION", "9.9.9\n"}});
  const auto small = root_ / "small";
  fs::create_directories(small);

  const auto report = in_child(ChildSetup::own_small_disk, [&]() -> std::string {
    if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
      return kNotPermitted;
    const auto folder = small / "orvanel";
    fs::create_directories(folder);
    std::ofstream(folder / "orvanel-program-folder") << "";
    std::ofstream(folder / "orvanel-desktop") << "old program";
    fs::permissions(folder / "orvanel-desktop", fs::perms(0755));
    std::ofstream(folder / "VERSION") << "1.1.0\n";
    TarGzInstaller installer(folder, "orvanel-desktop");
    auto file = installer.package_file();
    if (!file || !file->append(bytes_of(package)))
      return "no download file";
    const auto installed = installer.install(*file, {});
    const auto program = read_file(folder / "orvanel-desktop");
    std::string said =
        std::string(installed                                              ? "installed"
                    : installed.error().cause == InstallCause::no_space ? "no space"
                                                                          : installed.error().detail) +
        "; needs at least 1.5 MB more: " +
        (installed || installed.error().needed_bytes < 1'500'000 ? "no" : "yes") + "; program: " +
        (program == big         ? "new"
         : program.size() < 100 ? program
                                : std::to_string(program.size()) + " bytes") +
        "; VERSION: " + read_file(folder / "VERSION") + "; beside:";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(small))
      names.insert(e.path().filename().string());
    for (const auto& name : names)
      said += " " + name;
    // The download itself outgrows the disk.
    auto download = installer.package_file();
    const std::string huge(512 * 1024, 'x');
    const auto appended = download ? download->append(bytes_of(huge)) : SystemStatus{};
    said += std::string("; download: ") +
              (appended ? "fits" : cause_of(appended.error().code) == InstallCause::no_space ? "no space" : appended.error().text);
    return said;
  });
  if (report == kNotPermitted)
    GTEST_SKIP() << "this system allows no user namespace with a mount of its own";
  EXPECT_EQ(report,
            "no space; needs at least 1.5 MB more: yes; program: old program; VERSION: 1.1.0\n; "
            "beside: orvanel; download: no space");
}

// Another copy of the program (another runtime folder, another user, sudo) installing into the
// same folder holds its lock from its first change to its last: a start-up repair meanwhile
// touches none of its copies, whether the program folder stands or is between two moves, and
// an install waits for the lock.
TEST_F(InstallerTest, AnotherCopysInstallKeepsRepairsAndInstallsAway) {
  const auto install_root = root_ / "install";
  const int other = ::open(install_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);  // as the other copy's install does

  // Its copy being unpacked, beside the standing program folder.
  const auto unpacking = install_root / ".orvanel.part-0123456789ab";
  fs::create_directories(unpacking / "lib");
  std::ofstream(unpacking / "lib" / "new.so") << "new lib";
  TarGzInstaller second(program_, "orvanel-desktop");
  second.repair_interrupted_install();
  EXPECT_TRUE(fs::exists(unpacking / "lib" / "new.so"));

  // Between its two moves: the old copy aside, the new one about to go in.
  const auto aside = install_root / ".orvanel.old-0123456789ab";
  const auto whole = install_root / ".orvanel.new-0123456789ab";
  fs::remove_all(unpacking);
  fs::rename(program_, aside);
  fs::create_directories(whole);
  std::ofstream(whole / "orvanel-program-folder") << "";
  std::ofstream(whole / "orvanel-desktop") << "new program";
  fs::permissions(whole / "orvanel-desktop", fs::perms(0755));
  const auto before = contents_of(install_root);
  TarGzInstaller third(program_, "orvanel-desktop");
  third.repair_interrupted_install();
  EXPECT_EQ(contents_of(install_root), before);

  // It finishes; an install of this copy waits for it, then goes ahead.
  fs::rename(whole, program_);
  remove_tree(aside);
  TarGzInstaller installer(program_, "orvanel-desktop");
  int asked_while_locked = 0;
  bool released = false;
  const auto done = install(installer, make_tar_gz(good_), [&] {
    if (!released) {
      ++asked_while_locked;
      EXPECT_EQ(names_in(install_root), (std::set<std::string>{"orvanel", "orvanel/orvanel-desktop",
                                                              "orvanel/orvanel-program-folder", "x"}));
      ::close(other);
      released = true;
    }
    return false;
  });
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(asked_while_locked, 1);
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");
  EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"}));
}

// The unpacked copy changed (by the person, or another program) after it was checked: it is
// never put in place, and the install says the folder changed.
TEST_F(InstallerTest, ACopyChangedBeforeTheSwapIsNeverPutInPlace) {
  TarGzInstaller installer(program_, "orvanel-desktop");
  const auto done = install(installer, make_tar_gz(good_), [&] {
    // The last look before the swap: the unpacked copy has the folder's permissions.
    for (const auto& e : fs::directory_iterator(root_ / "install")) {
      if (e.path() != program_ && e.is_directory() &&
          fs::status(e.path()).permissions() == fs::perms(0751))
        fs::remove(e.path() / "orvanel-desktop");
    }
    return false;
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().cause, InstallCause::folder_changed);
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program");
  EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"}));
}

// A package that ships a read-only folder: the old copy is removed after the next update all
// the same (the removal gives each folder u+w on its way down), also for a user without
// privileges, and no copy piles up beside the program.
TEST_F(InstallerTest, ReadOnlyFoldersOfAPackageAreRemovedWithTheOldCopy) {
  auto read_only = good_;
  read_only.push_back({"./share/", "", Kind::folder, 0555});
  read_only.push_back({"./share/data.txt", "data", Kind::file, 0444});
  const auto report = in_child(ChildSetup::no_privileges, [&]() -> std::string {
    TarGzInstaller installer(program_, "orvanel-desktop");
    for (const auto* package : {&read_only, &good_}) {
      if (auto done = install(installer, make_tar_gz(*package)); !done)
        return done.error().detail;
    }
    std::string names;
    for (const auto& name : beside())
      names += name + " ";
    return names;
  });
  if (report == kNotPermitted)
    GTEST_SKIP() << "capabilities cannot be dropped here";
  EXPECT_EQ(report, "orvanel x ");
  EXPECT_FALSE(fs::exists(program_ / "share"));
}

// A copy cut short half-way through its removal is the newest of all, and may still hold the
// marker and the program: it is never put back in place of a whole one. Here an update's
// removal of the old copy is cut short; a later update on a file system without the exchange
// is cut short between its two moves; the next start restores that update's old copy.
TEST_F(InstallerTest, ACopyHalfRemovedIsNeverPutBack) {
  const RenameFn unsupported = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::invalid_argument);
  };
  FolderMoves cut_removal{unsupported, rename_path};
  cut_removal.remove = [](const fs::path& folder) {
    fs::remove_all(folder / "lib");  // killed after the first few entries
    return false;
  };
  TarGzInstaller first(program_, "orvanel-desktop", cut_removal);
  ASSERT_TRUE(install(first, make_tar_gz(good_)));
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");

  auto newer = good_;
  newer[1].contents = "newer program";
  int renames = 0;
  FolderMoves cut_between{unsupported, [&](const fs::path& from, const fs::path& to) {
                            return ++renames >= 2 ? io_error() : rename_path(from, to);
                          }};
  TarGzInstaller second(program_, "orvanel-desktop", cut_between);
  const auto done = install(second, make_tar_gz(newer));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().cause, InstallCause::folder_lost);
  ASSERT_FALSE(fs::exists(program_));

  TarGzInstaller next_start(program_, "orvanel-desktop");
  next_start.repair_interrupted_install();
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");
  EXPECT_TRUE(fs::exists(program_ / "lib" / "new.so"));
  EXPECT_EQ(beside(), (std::set<std::string>{"orvanel", "x"}));
}

// Where the file system cannot exchange, the program folder is missing between the two moves
// only: nothing else happens between them, and the parent is written to disk before (so that
// the new copy's name is there) and after.
TEST_F(InstallerTest, WithoutTheExchangeTheTwoMovesAreBackToBackBetweenTwoWrites) {
  std::vector<std::string> steps;
  FolderMoves moves{[](const fs::path&, const fs::path&) {
                      return std::make_error_code(std::errc::invalid_argument);
                    },
                    [&](const fs::path& from, const fs::path& to) {
                      const auto name = [](const fs::path& p) {
                        const auto text = p.filename().string();
                        return text.substr(0, text.find('-'));
                      };
                      steps.push_back("move " + name(from) + " to " + name(to));
                      return rename_path(from, to);
                    }};
  moves.flush_names = [&](const fs::path& folder) {
    steps.push_back("write " + folder.filename().string());
  };
  TarGzInstaller installer(program_, "orvanel-desktop", moves);
  ASSERT_TRUE(install(installer, make_tar_gz(good_)));
  EXPECT_EQ(steps, (std::vector<std::string>{"write install", "move orvanel to .orvanel.old",
                                             "move .orvanel.new to orvanel", "write install"}));
}

// An update run by root (sudo) or another user allowed to write there keeps the folder and
// everything in it its owner's.
TEST_F(InstallerTest, TheFolderKeepsItsOwner) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving files to another user needs root";
  constexpr uid_t kOwner = 4321;
  constexpr gid_t kGroup = 4322;
  ASSERT_EQ(::chown(program_.c_str(), kOwner, kGroup), 0);
  TarGzInstaller installer(program_, "orvanel-desktop");
  ASSERT_TRUE(install(installer, make_tar_gz(good_)));
  std::vector<fs::path> paths{program_};
  for (const auto& e : fs::recursive_directory_iterator(program_))
    paths.push_back(e.path());
  for (const auto& path : paths) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwner) << path;
    EXPECT_EQ(info.st_gid, kGroup) << path;
  }
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0751));
}

// The person started a copy left beside the program folder while the folder stands: its
// updates go to the program folder, which the restart then starts, and not into the hidden
// copy that the next start removes.
TEST_F(InstallerTest, ACopyRunFromBesideTheFolderUpdatesTheFolder) {
  const auto copy = root_ / "install" / ".orvanel.old-0123456789ab";
  fs::create_directories(copy);
  std::ofstream(copy / "orvanel-program-folder") << "";
  std::ofstream(copy / "orvanel-desktop") << "old program";
  fs::permissions(copy / "orvanel-desktop", fs::perms(0755));
  TarGzInstaller installer(copy, "orvanel-desktop");
  EXPECT_EQ(installer.repair_interrupted_install(), program_ / "orvanel-desktop");
  ASSERT_TRUE(install(installer, make_tar_gz(good_)));
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");
  EXPECT_EQ(read_file(copy / "orvanel-desktop"), "old program");
}

TEST_F(InstallerTest, ExtractionLeavesTheProcessWorkingFolderAlone) {
  const auto cwd = fs::current_path();
  const auto into = root_ / "into";
  fs::create_directories(into);
  ASSERT_TRUE(extract_tar_gz(bytes_of(make_tar_gz(good_)), into));
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_TRUE(fs::exists(into / "lib" / "new.so"));
}

}  // namespace
}  // namespace ov::updates
