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
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/installer.h"
#include "updates/package_extractor.h"
#include "updates/package_file.h"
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
  void TearDown() override { fs::remove_all(root_); }

  // What the installed folder holds and what lies beside it.
  std::set<std::string> around() const { return names_in(root_ / "install"); }

  // The package as the installer gets it: in a file it downloaded into.
  PackageFile file_of(const std::string& package) {
    TarGzInstaller installer(program_, "orvanel-desktop");
    auto file = installer.package_file();
    EXPECT_TRUE(file) << file.error().text;
    EXPECT_TRUE(file->append(bytes_of(package)));
    return std::move(*file);
  }
  Status install(TarGzInstaller& installer, const std::string& package,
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
  ASSERT_TRUE(done) << done.error().text;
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
    EXPECT_NE(file.error().text.find("orvanel-program-folder"), std::string::npos) << c.what;
    EXPECT_FALSE(installer.install(package, {})) << c.what;
    EXPECT_EQ(contents_of(home), before) << c.what;
    EXPECT_EQ(read_file(bin / "notes.txt"), "mine") << c.what;
  }
}

TEST_F(InstallerTest, TheDownloadFileIsPrivateAndNamelessBesideTheFolder) {
  const auto before = around();
  TarGzInstaller installer(program_, "orvanel-desktop");
  auto file = installer.package_file();
  ASSERT_TRUE(file) << file.error().text;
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
    ASSERT_TRUE(done) << c.what << ": " << done.error().text;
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
// program: every write that does not reach the disk fails the install, and the old program
// stays whole. The small file system is a tmpfs in a mount namespace of a child process alone.
TEST_F(InstallerTest, AFullDiskFailsTheInstallAndKeepsTheOldProgram) {
  std::string big(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)  // compresses well, so the download fits
    big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const auto package = make_tar_gz({{"orvanel-desktop", big, Kind::file, 0755},
                                    {"orvanel-program-folder", ""},
                                    {"VERSION", "9.9.9\n"}});
  const auto small = root_ / "small";
  fs::create_directories(small);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
      ::_exit(2);
    const auto folder = small / "orvanel";
    fs::create_directories(folder);
    std::ofstream(folder / "orvanel-program-folder") << "";
    std::ofstream(folder / "orvanel-desktop") << "old program";
    fs::permissions(folder / "orvanel-desktop", fs::perms(0755));
    std::ofstream(folder / "VERSION") << "1.1.0\n";
    TarGzInstaller installer(folder, "orvanel-desktop");
    std::string report = "no download file";
    if (auto file = installer.package_file(); file && file->append(bytes_of(package))) {
      const auto installed = installer.install(*file, {});
      const auto program = read_file(folder / "orvanel-desktop");
      report = std::string(installed ? "installed" : "refused") + "; program: " +
               (program == big         ? "new"
                : program.size() < 100 ? program
                                       : std::to_string(program.size()) + " bytes") +
               "; VERSION: " + read_file(folder / "VERSION") + "; beside:";
      for (const auto& e : fs::directory_iterator(small))
        report += " " + e.path().filename().string();
    }
    (void)::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "mounting a small file system is not permitted here";
  EXPECT_EQ(report, "refused; program: old program; VERSION: 1.1.0\n; beside: orvanel");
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
