/*
 * Sets close-on-exec with fcntl for one descriptor, or with a single close_range call from 3 up,
 * falling back to marking them one by one.
 */
#include "common/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cstdlib>

namespace ov {

bool set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

void close_above_stderr_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  // Kernels before 5.11 lack the flag: each open descriptor, as /proc lists them.
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr)
    return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    // The entries "." and ".." parse as 0 and drop out here; own belongs to the listing and is
    // closed below.
    if (fd > 2 && fd != own)
      (void)set_close_on_exec(fd);
  }
  ::closedir(folder);
}

}  // namespace ov
