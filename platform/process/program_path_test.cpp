/*
 * Checks the lookup against real files in a fresh temporary folder per test, since the result
 * depends on file type and permissions on disk. Each case builds its tree with `file`, and the
 * destructor removes it.
 */
#include "process/program_path.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace ov {
namespace {

namespace fs = std::filesystem;

class FindProgram : public ::testing::Test {
 protected:
  FindProgram() {
    std::string pattern = (fs::temp_directory_path() / "ov-path-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
    root_ = ::mkdtemp(pattern.data());
  }
  ~FindProgram() override { fs::remove_all(root_); }

  fs::path file(const std::string& relative, fs::perms perms) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
    return path;
  }

  fs::path root_;
};

TEST_F(FindProgram, TakesTheFirstExecutableFileOfAnAbsoluteFolder) {
  file("plain/tool", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(root_ / "folder/tool");
  const auto first = file("a/tool", fs::perms::owner_all);
  const auto second = file("b/tool", fs::perms::owner_all);
  const std::string a = (root_ / "a").string(), b = (root_ / "b").string();
  const std::string plain = (root_ / "plain").string(), folder = (root_ / "folder").string();

  // plain/tool has no execute permission and folder/tool is a directory, so both are passed over
  // and a wins over b by order.
  EXPECT_EQ(find_program("tool", plain + ":" + folder + ":" + a + ":" + b), first.string());
  // The two leading colons give two empty folders, and b's own trailing slash is not doubled.
  EXPECT_EQ(find_program("tool", "::" + b + "/:" + a), second.string());
  EXPECT_EQ(find_program("tool", plain + ":" + folder), std::nullopt);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
  // A name with a folder in it, or none, is not looked up.
  EXPECT_EQ(find_program("a/tool", root_.string()), std::nullopt);
  EXPECT_EQ(find_program("", a), std::nullopt);
}

TEST_F(FindProgram, NeverLooksInARelativeFolder) {
  file("here/tool", fs::perms::owner_all);
  const fs::path before = fs::current_path();
  // From here "here/tool" really resolves, so None can only come from skipping relative folders.
  fs::current_path(root_);
  EXPECT_EQ(find_program("tool", "here"), std::nullopt);
  EXPECT_EQ(find_program("tool", ":here:."), std::nullopt);
  fs::current_path(before);
}

}  // namespace
}  // namespace ov
