// Small helpers for files written through POSIX descriptors (where fsync and O_NOFOLLOW are
// needed, which the standard streams do not offer).
#pragma once

#include <cstdint>
#include <span>

namespace ov {

// Owns a file descriptor; closes it when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error shows up here).
  bool close();

 private:
  int fd_;
};

// Writes all of `data`, resuming after interruptions; false with errno set on failure.
bool write_all(int fd, std::span<const std::uint8_t> data);

}  // namespace ov
