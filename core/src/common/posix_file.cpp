/*
 * Closes descriptors and writes whole buffers, carrying on after short writes.
 */
#include "common/posix_file.h"

#include <unistd.h>

#include <cerrno>

namespace ov {

Fd::~Fd() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool Fd::close() {
  const int fd = fd_;
  // Cleared before closing, so the destructor does not close the number again, even when this
  // close fails.
  fd_ = -1;
  return ::close(fd) == 0;
}

bool write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace ov
