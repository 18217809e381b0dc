#include "single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

namespace ov {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  SingleInstanceOptions options() const {
    SingleInstanceOptions o;
    o.folder = folder_;
    return o;
  }

  // The first copy's loop: waits for a connection and takes it.
  static std::optional<SecondLaunch> serve_one(SingleInstance& primary) {
    pollfd p{primary.fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    return primary.accept_one();
  }

  std::string folder_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::acquire(options(), {"--hidden"}, "/");
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->primary);
  struct stat st {};
  ASSERT_EQ(::stat(first->primary->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // nobody else may even connect

  std::vector<std::string> args = {"orvanel", "", "a b", "\"quoted\" 'x'", "ünï"};
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(options(), args, "/home/x y"); });
  auto launch = serve_one(*first->primary);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, args);
  EXPECT_EQ(launch->cwd, "/home/x y");
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_TRUE(outcome->handed_over);
  EXPECT_FALSE(outcome->primary);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  auto o = options();
  o.peer_uid = [](int) { return std::optional<uid_t>(::getuid() + 1); };
  auto first = SingleInstance::acquire(o, {}, "/");
  ASSERT_TRUE(first && first->primary);
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(options(), {"x"}, "/"); });
  EXPECT_FALSE(serve_one(*first->primary));
  auto outcome = second.get();
  EXPECT_FALSE(outcome);  // not acknowledged: the launch was not taken
}

TEST_F(SingleInstanceTest, ALeftOverSocketIsTakenOver) {
  std::string path = folder_ + "/app.orvanel.desktop.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // a copy that ended without removing its socket
  auto first = SingleInstance::acquire(options(), {}, "/");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->primary);
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsNotALaunch) {
  auto first = SingleInstance::acquire(options(), {}, "/");
  ASSERT_TRUE(first && first->primary);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, first->primary->path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, "no-terminator", 13, 0), 13);
  ::shutdown(fd, SHUT_WR);
  EXPECT_FALSE(serve_one(*first->primary));
  ::close(fd);
}

TEST(RuntimeFolder, FallsBackToAPrivateFolderUnderTmp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto folder = runtime_folder();
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, "/tmp/orvanel-" + std::to_string(::getuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace ov
