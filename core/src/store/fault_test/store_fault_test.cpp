// The saved phones under faults: a saving process killed at any moment, and a data folder that
// cannot be written. Neither may ever leave a "phones.bin" that does not open, nor a list in
// memory that differs from the file.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "saved_lists.h"
#include "store/phone_store.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using store_fault::saved_list;
using ::testing::HasSubstr;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ov-store-fault-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<KeySealer> sealer_for(const std::vector<std::uint8_t>& key) {
  return std::make_unique<FixedKeySealer>(key);
}

// ---- killed while saving ------------------------------------------------------------------

// The save loop as a child process, its standard output on a pipe.
class SaveLoop {
 public:
  SaveLoop(const fs::path& folder, const std::string& key_hex) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that dies
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl(ORVANEL_SAVE_LOOP, ORVANEL_SAVE_LOOP, folder.c_str(), key_hex.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~SaveLoop() {
    kill();
    if (out_ >= 0)
      ::close(out_);
  }

  // Waits for output; false when none came in time or the stream ended.
  bool wait_for_output(std::chrono::milliseconds limit) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
      return false;
    return read_some();
  }

  void kill() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Everything printed until the process ended (call after kill()).
  void drain() {
    while (read_some()) {
    }
  }

  // The last k whose save returned, none when no line is complete.
  std::optional<std::uint64_t> last_saved() const {
    const auto end = text_.rfind('\n');
    if (end == std::string::npos)
      return std::nullopt;
    const auto begin = text_.rfind('\n', end - 1);
    return std::stoull(text_.substr(begin == std::string::npos ? 0 : begin + 1));
  }

 private:
  bool read_some() {
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0)
      return false;
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(StoreKilledWhileSaving, FileAlwaysOpensToTheOldOrTheNewList) {
  TempFolder dir;
  const std::vector<std::uint8_t> key = random_vector(32);
  const std::string key_hex = to_hex(key);
  ASSERT_TRUE(PhoneStore(dir.path(), sealer_for(key), saved_list(0)).save_phones());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);

  std::uint64_t k = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SaveLoop loop(dir.path(), key_hex);
    // The first save has returned: the kill lands inside the loop, at a random point of a save.
    ASSERT_TRUE(loop.wait_for_output(std::chrono::seconds(20))) << "the save loop did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    loop.kill();
    loop.drain();
    const std::optional<std::uint64_t> saved = loop.last_saved();
    ASSERT_TRUE(saved.has_value());
    ASSERT_GT(*saved, k);

    auto loaded = PhoneStore::load(dir.path(), sealer_for(key));
    ASSERT_TRUE(loaded) << loaded.error().text;
    ASSERT_FALSE(loaded->phones().empty());
    const std::uint64_t got = loaded->phones().front().last_seen;
    // The last save that returned, or the one under way when the process died.
    EXPECT_TRUE(got == *saved || got == *saved + 1)
        << "file holds list " << got << ", last saved " << *saved;
    EXPECT_EQ(loaded->phones(), saved_list(got));
    k = got;
  }
}

// ---- a data folder that cannot be written -------------------------------------------------

enum class Obstacle {
  temp_name_is_a_folder,  // "phones.tmp" is a folder: no open for writing gets past that
  read_only_filesystem,   // the data folder is a small filesystem mounted read-only
  full_filesystem,        // the data folder is a small filesystem with no space left
};

std::string obstacle_name(Obstacle obstacle) {
  switch (obstacle) {
    case Obstacle::temp_name_is_a_folder:
      return "TempNameIsAFolder";
    case Obstacle::read_only_filesystem:
      return "ReadOnlyFilesystem";
    case Obstacle::full_filesystem:
      return "FullFilesystem";
  }
  return "Unknown";
}

void PrintTo(Obstacle obstacle, std::ostream* out) {
  *out << obstacle_name(obstacle);
}

// Three phones, none of which has reported its Bluetooth link yet.
constexpr std::uint64_t kList = 2;

const Phone& first_phone_of_list() {
  static const Phone p = saved_list(kList).front();
  return p;
}

// Every change the store offers, each made so that it would change the list and save it.
struct Change {
  const char* name;
  std::function<std::optional<std::string>(PhoneStore&)> run;  // the error, none on success
};

template <class R>
std::optional<std::string> error_of(const R& r) {
  if (r)
    return std::nullopt;
  return r.error().text;
}

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"save_phones", [](PhoneStore& s) { return error_of(s.save_phones()); }},
      {"set_phone_last_seen",
       [](PhoneStore& s) { return error_of(s.set_phone_last_seen(first_phone_of_list().id, 99)); }},
      {"set_phone_bt",
       [](PhoneStore& s) {
         return error_of(s.set_phone_bt(first_phone_of_list().id, "Other BT", false));
       }},
      {"mark_bt_tells_link",
       [](PhoneStore& s) { return error_of(s.mark_bt_tells_link(saved_list(kList)[1].id)); }},
      {"add_phone_new",
       [](PhoneStore& s) {
         Phone p = first_phone_of_list();
         p.id = std::string(32, 'f');
         return error_of(s.add_phone(p));
       }},
      {"add_phone_again",
       [](PhoneStore& s) {
         Phone p = first_phone_of_list();
         p.name = "Paired again";
         return error_of(s.add_phone(p));
       }},
      {"remove_phone",
       [](PhoneStore& s) { return error_of(s.remove_phone(first_phone_of_list().id)); }},
  };
  return all;
}

class UnwritableFolderTest : public ::testing::TestWithParam<Obstacle> {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "data";
    fs::create_directory(folder_);
    if (GetParam() != Obstacle::temp_name_is_a_folder)
      mount_small_filesystem();
    if (IsSkipped())
      return;
    store_ = std::make_unique<PhoneStore>(folder_, sealer_for(key_), saved_list(kList));
    ASSERT_TRUE(store_->save_phones());
    before_ = file_bytes(store_->file_path());
    ASSERT_FALSE(before_.empty());
    block();
  }

  void TearDown() override {
    if (mounted_)
      ::umount2(folder_.c_str(), MNT_DETACH);
  }

  // A 64 KB tmpfs over the data folder, in a mount namespace of this test process alone, so
  // that nothing stays mounted whatever happens to the test.
  void mount_small_filesystem() {
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "a private mount namespace is not permitted here (unshare: "
                   << std::strerror(errno) << "); this case needs a small filesystem to mount";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
            0) {
      GTEST_SKIP() << "mounting a small filesystem is not permitted here (mount: "
                   << std::strerror(errno) << ")";
    }
    mounted_ = true;
  }

  void block() {
    switch (GetParam()) {
      case Obstacle::temp_name_is_a_folder:
        fs::create_directory(folder_ / "phones.tmp");
        break;
      case Obstacle::read_only_filesystem:
        ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        break;
      case Obstacle::full_filesystem: {
        const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int err = errno;
        ::close(fd);
        ASSERT_EQ(err, ENOSPC);
        break;
      }
    }
  }

  void unblock() {
    switch (GetParam()) {
      case Obstacle::temp_name_is_a_folder:
        fs::remove(folder_ / "phones.tmp");
        break;
      case Obstacle::read_only_filesystem:
        ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, nullptr), 0)
            << std::strerror(errno);
        break;
      case Obstacle::full_filesystem:
        fs::remove(folder_ / "filler");
        break;
    }
  }

  TempFolder dir_;
  fs::path folder_;
  bool mounted_ = false;
  const std::vector<std::uint8_t> key_ = random_vector(32);
  std::unique_ptr<PhoneStore> store_;
  std::vector<std::uint8_t> before_;
};

TEST_P(UnwritableFolderTest, EverySaveFailsAndNothingChanges) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    const std::optional<std::string> error = change.run(*store_);
    ASSERT_TRUE(error.has_value()) << "the change was reported saved";
    EXPECT_THAT(*error, HasSubstr("phones.")) << "the error does not say which file";
    EXPECT_EQ(store_->phones(), saved_list(kList)) << "the list in memory changed";
    EXPECT_EQ(file_bytes(store_->file_path()), before_) << "phones.bin changed";
    if (GetParam() != Obstacle::temp_name_is_a_folder) {
      EXPECT_FALSE(fs::exists(folder_ / "phones.tmp")) << "a partial temporary file stayed";
    }
  }
  auto reloaded = PhoneStore::load(folder_, sealer_for(key_));
  ASSERT_TRUE(reloaded) << reloaded.error().text;
  EXPECT_EQ(reloaded->phones(), saved_list(kList));

  // Once the folder can be written again, the same store saves: the obstacle was the cause.
  unblock();
  ASSERT_TRUE(store_->set_phone_last_seen(first_phone_of_list().id, 99));
  auto after = PhoneStore::load(folder_, sealer_for(key_));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->phones(), store_->phones());
  EXPECT_EQ(after->phones().front().last_seen, 99u);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, UnwritableFolderTest,
                         ::testing::Values(Obstacle::temp_name_is_a_folder,
                                           Obstacle::read_only_filesystem,
                                           Obstacle::full_filesystem),
                         [](const auto& param) { return obstacle_name(param.param); });

}  // namespace
}  // namespace ov
