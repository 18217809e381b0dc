/*
 * Blocks writing into a folder by the means that suits the current user, then proves it by trying
 * to create a file there.
 */
#include "testing/read_only_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ov::testing {
namespace {

bool set_immutable(const std::filesystem::path& folder, bool on) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    // The other flags are read first and kept, because FS_IOC_SETFLAGS replaces the whole set.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return set;
}

}  // namespace

std::string make_read_only(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (::geteuid() == 0) {
    if (!set_immutable(folder, true))
      return "";
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  int probe = ::open((folder / "probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (probe >= 0) {
    ::close(probe);
    ::unlink((folder / "probe").c_str());
    return "";
  }
  // Nothing may run between the failed open and this line, or errno could change.
  return std::strerror(errno);
}

void make_writable(const std::filesystem::path& folder) {
  // The flag goes first: an immutable folder refuses a change of its permissions. The folder ends
  // up as 0700, whatever its mode was before.
  if (::geteuid() == 0)
    (void)set_immutable(folder, false);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

}  // namespace ov::testing
