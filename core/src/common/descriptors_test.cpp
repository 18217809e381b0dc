/*
 * Opens descriptors without the close-on-exec flag, runs each marking function and reads the flag
 * back with fcntl. The sweep acts on the whole test process, not just on the two descriptors
 * opened here.
 */
#include "common/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Descriptors, EveryDescriptorAboveStandardErrorIsMarkedAndTheStandardStreamsAreLeft) {
  const int inherited = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  ASSERT_GE(file, 3);
  ASSERT_FALSE(close_on_exec(inherited));
  const int err_flags = ::fcntl(STDERR_FILENO, F_GETFD);

  close_above_stderr_on_exec();
  EXPECT_TRUE(close_on_exec(inherited));
  EXPECT_TRUE(close_on_exec(file));
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD), err_flags);
  ::close(inherited);
  ::close(file);

  const int one = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(set_close_on_exec(one));
  EXPECT_TRUE(close_on_exec(one));
  ::close(one);
  // The number no longer names an open descriptor, so F_GETFD returns -1 and the answer is false.
  EXPECT_FALSE(set_close_on_exec(one));
}

}  // namespace
}  // namespace ov
