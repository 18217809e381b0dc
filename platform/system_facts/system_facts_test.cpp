/*
 * Runs LinuxSystemFacts on small files in a temporary directory, so the results do not depend on
 * the machine. SetUp makes the directory and TearDown removes it with its files. The path a test
 * does not ask about points to a file that is not there.
 */
#include "system_facts/system_facts.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace ov {
namespace {

class LinuxFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of one run out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("ov-facts-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

TEST_F(LinuxFactsTest, ReadsTheVersionFromOsRelease) {
  LinuxSystemFacts facts(write("os-release", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), dir_ / "x");
  EXPECT_EQ(facts.os_version(), (OsVersionNumbers{12, 0, 0}));
  LinuxSystemFacts dotted(write("os-release2", "VERSION_ID=13.6.7\n"), dir_ / "x");
  EXPECT_EQ(dotted.os_version(), (OsVersionNumbers{13, 6, 7}));
}

TEST_F(LinuxFactsTest, ModelIsTheProductNameAsACStringOrNoneWhenMissingOrTooLong) {
  LinuxSystemFacts facts(dir_ / "none", write("product", "Box 1\n"));
  auto model = facts.model_value(64);
  ASSERT_TRUE(model);
  // The length of 7 is given because the expected text contains a zero: six characters from the
  // file, newline included, and the terminator.
  EXPECT_EQ(std::string(model->begin(), model->end()), std::string("Box 1\n\0", 7));
  LinuxSystemFacts longer(dir_ / "none", write("long", std::string(64, 'x')));
  EXPECT_FALSE(longer.model_value(64));
  LinuxSystemFacts missing(dir_ / "none", dir_ / "absent");
  EXPECT_FALSE(missing.model_value(64));
}

}  // namespace
}  // namespace ov
