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
  Status install(TarGzInstaller& installer, const std::string& package) {
    return installer.install(file_of(package));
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
    EXPECT_FALSE(installer.install(package)) << c.what;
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

TEST_F(InstallerTest, AFailedSwapPutsTheOldFolderBack) {
  int renames = 0;
  TarGzInstaller installer(program_, "orvanel-desktop",
                           [&](const fs::path& from, const fs::path& to) -> std::error_code {
                             if (++renames == 2)
                               return std::make_error_code(std::errc::io_error);
                             return rename_path(from, to);
                           });
  const auto before = around();
  EXPECT_FALSE(install(installer, make_tar_gz(good_)));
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

}  // namespace
}  // namespace ov::updates
