// The installer on real folders: unpacking, the refusals of unsafe entries, the swap and its
// undoing; the restarter in a child process.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/installer.h"
#include "updates/package_extractor.h"
#include "updates/restarter.h"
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
    std::ofstream(program_ / "orvanel-desktop") << "old program";
    fs::permissions(program_ / "orvanel-desktop", fs::perms(0755));
    std::ofstream(program_ / "lib" / "old.so") << "old lib";
    ::chmod(program_.c_str(), 0751);
    std::ofstream(outside_) << "untouched";
  }
  void TearDown() override { fs::remove_all(root_); }

  // What the installed folder holds and what lies beside it.
  std::set<std::string> around() const { return names_in(root_ / "install"); }

  fs::path root_ = fs::temp_directory_path() / ("ov-installer-" + to_hex(random_vector(6)));
  fs::path program_ = root_ / "install" / "orvanel";
  fs::path outside_ = root_ / "install" / "x";
  std::vector<PackageEntry> good_ = {
      {"./", "", Kind::folder, 0755},
      {"./orvanel-desktop", "new program", Kind::file, 0755},
      {"./lib/", "", Kind::folder, 0755},
      {"./lib/new.so", "new lib", Kind::file, 0644},
      {"./lib/link.so", "new.so", Kind::symlink, 0777},
  };
};

TEST_F(InstallerTest, ReplacesTheFolderWithThePackagesAndLeavesNothingBeside) {
  TarGzInstaller installer(program_, "orvanel-desktop");
  const auto package = make_tar_gz(good_);
  const auto done = installer.install(bytes_of(package));
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(names_in(program_),
            (std::set<std::string>{"orvanel-desktop", "lib", "lib/new.so", "lib/link.so"}));
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "new program");
  EXPECT_EQ(read_file(program_ / "lib" / "link.so"), "new lib");
  struct stat folder {};
  ASSERT_EQ(::stat(program_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0751u);  // the installed folder's permissions carry over
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(root_ / "install"))
    beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"orvanel", "x"}));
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
    EXPECT_FALSE(installer.install(bytes_of(make_tar_gz(entries)))) << c.what;
    EXPECT_EQ(read_file(outside_), "untouched") << c.what;
    EXPECT_FALSE(fs::exists(absolute)) << c.what;
    EXPECT_EQ(around(), before) << c.what;
    EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program") << c.what;
  }

  TarGzInstaller installer(program_, "orvanel-desktop");
  const auto before = around();
  EXPECT_FALSE(installer.install(bytes_of(make_tar_gz({{"lib/new.so", "no program"}}))));
  EXPECT_FALSE(installer.install(bytes_of(make_tar_gz({{"orvanel-desktop", "not executable"}}))));
  EXPECT_FALSE(installer.install(bytes_of(std::string("not a package"))));
  EXPECT_EQ(around(), before);
}

TEST_F(InstallerTest, AFailedSwapPutsTheOldFolderBack) {
  int renames = 0;
  TarGzInstaller installer(program_, "orvanel-desktop",
                           [&](const fs::path& from, const fs::path& to) -> std::error_code {
                             if (++renames == 2)
                               return std::make_error_code(std::errc::io_error);
                             return rename_path(from, to);
                           });
  const auto before = around();
  EXPECT_FALSE(installer.install(bytes_of(make_tar_gz(good_))));
  EXPECT_EQ(renames, 3);  // aside, in (failed), back
  EXPECT_EQ(around(), before);
  EXPECT_EQ(read_file(program_ / "orvanel-desktop"), "old program");
}

TEST_F(InstallerTest, ExtractionLeavesTheProcessWorkingFolderAlone) {
  const auto cwd = fs::current_path();
  const auto into = root_ / "into";
  fs::create_directories(into);
  ASSERT_TRUE(extract_tar_gz(bytes_of(make_tar_gz(good_)), into));
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_TRUE(fs::exists(into / "lib" / "new.so"));
}

TEST(RestarterTest, ExecutesTheProgramWithOnlyTheStandardDescriptors) {
  const int kept = ::open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(kept, 3);
  const std::string script = "[ -e /proc/$$/fd/" + std::to_string(kept) + " ] && exit 3; exit 7";
  ExecRestarter restarter("/bin/sh", {"sh", "-c", script});
  EXPECT_EXIT(restarter.restart(), ::testing::ExitedWithCode(7), "");
  ::close(kept);
}

TEST(RestarterTest, AProgramThatCannotStartEndsTheProcess) {
  ExecRestarter restarter("/nonexistent/orvanel-desktop", {"orvanel-desktop"});
  EXPECT_EXIT(restarter.restart(), ::testing::ExitedWithCode(70),
              "cannot start /nonexistent/orvanel-desktop");
}

}  // namespace
}  // namespace ov::updates
