#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;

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

  // The first copy's loop: waits until something is ready and serves it, until one launch
  // arrived or nothing more happens for a while.
  static std::optional<SecondLaunch> serve_one(SingleInstance& primary) {
    for (;;) {
      pollfd p{primary.fd(), POLLIN, 0};
      if (::poll(&p, 1, 1500) != 1) return std::nullopt;
      auto launches = primary.serve();
      if (!launches.empty()) return launches.front();
    }
  }

  static int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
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
  int fd = connect_to(first->primary->path());
  ASSERT_EQ(::send(fd, "no-terminator", 13, 0), 13);
  ::shutdown(fd, SHUT_WR);
  EXPECT_FALSE(serve_one(*first->primary));
  ::close(fd);
}

// Silent connections of the same user (a stuck or hostile local program) hold nothing: serving
// never waits for their bytes, and a launch that arrives behind them is taken at once.
TEST_F(SingleInstanceTest, SilentConnectionsDoNotHoldTheLoop) {
  auto first = SingleInstance::acquire(options(), {}, "/");
  ASSERT_TRUE(first && first->primary);
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connect_to(first->primary->path()));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(first->primary->serve().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  // Nothing more is ready until one of them speaks.
  pollfd idle{first->primary->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&idle, 1, 50), 0);

  // A hand-over that arrives in two pieces is put together across two calls.
  int slow = connect_to(first->primary->path());
  ASSERT_EQ(::send(slow, "/home", 5, 0), 5);
  EXPECT_TRUE(first->primary->serve().empty());
  ASSERT_EQ(::send(slow, std::string("\0--hidden\0", 10).data(), 10, 0), 10);
  ::shutdown(slow, SHUT_WR);
  auto launch = serve_one(*first->primary);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->cwd, "/home");
  EXPECT_EQ(launch->args, std::vector<std::string>{"--hidden"});
  char ack = 0;
  EXPECT_EQ(::recv(slow, &ack, 1, 0), 1);
  EXPECT_EQ(ack, '1');

  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(options(), {"x"}, "/"); });
  ASSERT_TRUE(serve_one(*first->primary));
  EXPECT_TRUE(second.get());
  ::close(slow);
  for (int fd : silent) ::close(fd);
}

// However many stalled connections a stuck or hostile local program holds open, silent or
// after the first bytes of a hand-over, a real launch that comes after them is taken.
TEST_F(SingleInstanceTest, StalledConnectionsCannotTurnALaunchAway) {
  struct Case {
    const char* name;
    std::string sends;
  };
  const Case cases[] = {{"silent", ""}, {"one byte each", "/"}, {"half a hand-over each", std::string("/home\0--hid", 11)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = SingleInstance::acquire(options(), {}, "/");
    ASSERT_TRUE(first && first->primary);
    // Taken a few at a time, as the program's loop would, so that none waits in the backlog.
    std::vector<int> stalled;
    for (int i = 0; i < 40; ++i) {
      stalled.push_back(connect_to(first->primary->path()));
      if (!c.sends.empty()) {
        ASSERT_EQ(::send(stalled.back(), c.sends.data(), c.sends.size(), 0), static_cast<ssize_t>(c.sends.size()));
      }
      if (i % 4 == 3) {
        EXPECT_TRUE(first->primary->serve().empty());
      }
    }

    auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(options(), {"x"}, "/"); });
    auto launch = serve_one(*first->primary);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{"x"});
    auto outcome = second.get();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_TRUE(outcome->handed_over);
    for (int fd : stalled) ::close(fd);
  }
}

// A later launch hands its working folder and arguments only to a listener of its own user.
TEST_F(SingleInstanceTest, NothingIsHandedToAListenerOfAnotherUser) {
  auto first = SingleInstance::acquire(options(), {}, "/");
  ASSERT_TRUE(first && first->primary);
  auto o = options();
  o.peer_uid = [](int) { return std::optional<uid_t>(::getuid() + 1); };
  auto second = SingleInstance::acquire(o, {"--secret"}, "/home/private");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text.find("another user"), std::string::npos) << second.error().text;
  EXPECT_TRUE(first->primary->serve().empty());
}

// A copy that does not answer (stopped with SIGSTOP while it starts, while it no longer takes
// connections, or after it took one) makes a later launch fail within its answer time, saying
// so, instead of holding it and every launch after it.
TEST_F(SingleInstanceTest, ACopyThatDoesNotAnswerEndsALaterLaunchWithinItsTime) {
  struct Case {
    const char* name;
    // Sets up the copy that does not answer; answers what the test must undo afterwards.
    std::function<std::vector<int>(const std::string& folder)> stuck;
    const char* says;
  };
  auto listener = [](const std::string& folder, int backlog) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder + "/app.orvanel.desktop.sock").c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    return std::pair{fd, addr};
  };
  const Case cases[] = {
      {"lock held",
       [](const std::string& folder) {
         int fd = ::open((folder + "/app.orvanel.desktop.lock").c_str(), O_RDWR | O_CREAT, 0600);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::vector<int>{fd};
       },
       "held"},
      {"backlog full",
       [&](const std::string& folder) {
         auto [fd, addr] = listener(folder, 0);
         std::vector<int> fds{fd};
         for (;;) {
           int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
           fds.push_back(c);
           if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
         }
         return fds;
       },
       "takes no connections"},
      {"connection taken, never answered",
       [&](const std::string& folder) { return std::vector<int>{listener(folder, 8).first}; }, "did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    auto held = c.stuck(folder);
    auto o = options();
    o.folder = folder;
    o.answer_time = 200ms;
    auto later = std::async(std::launch::async, [&] { return SingleInstance::acquire(o, {"x"}, "/"); });
    // Far above the answer time: only a launch that waits for ever misses it.
    const bool ended = later.wait_for(30s) == std::future_status::ready;
    for (int fd : held) ::close(fd);  // lets a launch that hangs end, so the test can
    ASSERT_TRUE(ended);
    auto outcome = later.get();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text.find(c.says), std::string::npos) << outcome.error().text;
  }
}

// Sets HOME and XDG_RUNTIME_DIR (unset for nullopt) for one test and puts them back after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& home, std::optional<std::string> runtime)
      : home_(keep("HOME")), runtime_(keep("XDG_RUNTIME_DIR")) {
    ::setenv("HOME", home.c_str(), 1);
    put("XDG_RUNTIME_DIR", runtime);
  }
  ~ScopedEnvironment() {
    put("HOME", home_);
    put("XDG_RUNTIME_DIR", runtime_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static std::optional<std::string> keep(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> home_, runtime_;
};

class HomeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-home-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string instance_folder() const { return home_ + "/.cache/app.orvanel.desktop.instance"; }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  std::string home_;
};

// Without a runtime folder the socket goes into a private folder of its own in the user's
// home: a folder someone else planted under /tmp decides nothing.
TEST_F(HomeFolderTest, WithoutARuntimeFolderTheSocketHasAPrivateFolderOfItsOwn) {
  ScopedEnvironment env(home_, std::nullopt);
  auto folder = runtime_folder();
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, instance_folder());
  EXPECT_EQ(mode_of(*folder), 0700u);

  // Something opened it to others: it is this program's folder, so it is closed again.
  ASSERT_EQ(::chmod(folder->c_str(), 0755), 0);
  auto again = runtime_folder();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(mode_of(*again), 0700u);
}

// The web view opens its cache folder ("~/.cache/app.orvanel.desktop") to others during the
// first run; the launches after it still start, and still hand over to a running copy.
TEST_F(HomeFolderTest, TheWebViewCacheOpenedToOthersDoesNotStopALaunch) {
  ScopedEnvironment env(home_, std::nullopt);
  {
    auto first = SingleInstance::acquire({}, {}, "/");
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(first->primary);
    // What the web view does with its cache while the program runs.
    ASSERT_EQ(::mkdir((home_ + "/.cache/app.orvanel.desktop").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((home_ + "/.cache/app.orvanel.desktop").c_str(), 0755), 0);
  }
  auto next = SingleInstance::acquire({}, {}, "/");
  ASSERT_TRUE(next) << next.error().text;
  ASSERT_TRUE(next->primary);
  EXPECT_EQ(next->primary->path(), instance_folder() + "/app.orvanel.desktop.sock");

  auto later = std::async(std::launch::async, [] { return SingleInstance::acquire({}, {"--hidden"}, "/"); });
  std::optional<SecondLaunch> launch;
  while (!launch) {
    pollfd p{next->primary->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    auto launches = next->primary->serve();
    if (!launches.empty()) launch = launches.front();
  }
  EXPECT_EQ(launch->args, std::vector<std::string>{"--hidden"});
  auto outcome = later.get();
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_TRUE(outcome->handed_over);
}

// A link, a file, or a folder another user owns in the folder's place is refused: it would let
// someone else decide where the socket goes.
TEST_F(HomeFolderTest, AnythingButThisUsersOwnFolderIsRefused) {
  ScopedEnvironment env(home_, std::nullopt);
  ASSERT_EQ(::mkdir((home_ + "/.cache").c_str(), 0700), 0);
  const std::string elsewhere = home_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool needs_root;
  };
  const Case cases[] = {
      {"a link to a private folder", [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); },
       false},
      {"a file", [](const std::string& at) { ASSERT_GE(::creat(at.c_str(), 0600), 0); }, false},
      {"another user's folder",
       [](const std::string& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    std::filesystem::remove_all(instance_folder());
    c.plant(instance_folder());
    EXPECT_FALSE(runtime_folder());
    if (c.needs_root) {
      struct stat st {};
      ASSERT_EQ(::lstat(instance_folder().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);  // another user's folder is left as it is
    }
  }
  std::filesystem::remove_all(instance_folder());
}

// A runtime folder is used only while it is this user's alone; else the private folder in the
// home takes its place, so another user cannot listen where a launch hands over.
TEST(RuntimeFolder, ARuntimeFolderOthersMayEnterIsPassedOver) {
  char tmpl[] = "/tmp/ov-runtime-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;  // only as root, who can give the folder away
    bool used;
  };
  const Case cases[] = {
      {"private", 0700, false, true},
      {"open to the group", 0750, false, false},
      {"open to everyone", 0777, false, false},
      {"another user's", 0700, true, false},
  };
  auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto saved_runtime = keep("XDG_RUNTIME_DIR");
  auto saved_home = keep("HOME");
  ::setenv("HOME", root.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) continue;
    const std::string runtime = root + "/" + std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto folder = runtime_folder();
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_EQ(*folder, c.used ? runtime : root + "/.cache/app.orvanel.desktop.instance");
  }
  if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ov
