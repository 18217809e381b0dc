/*
 * Forks, prepares the child's namespaces or capabilities, runs the body there and carries its text
 * back through a pipe. A refused set-up travels the same way, as kNotPermitted in place of the
 * body's report.
 */
#include "updates/testing/child_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::updates::testing {

std::string in_child(ChildSetup setup, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0)
    return "no pipe";
  // Read before the fork, because inside a new user namespace the ids are unmapped until the maps
  // are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child < 0)
    return "no child";
  if (child == 0) {
    ::close(out[0]);
    std::string report;
    const auto write_to = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                          static_cast<ssize_t>(text.size());
      if (fd >= 0)
        ::close(fd);
      return written;
    };
    bool ready = false;
    if (setup == ChildSetup::own_small_disk) {
      // The order matters: without privileges the kernel accepts a gid_map only after setgroups is
      // denied. Making the mounts private last keeps the body's mounts from spreading outside.
      ready = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
              write_to("/proc/self/setgroups", "deny") &&
              write_to("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
              write_to("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    } else {
      // Version 3 of this call takes two 32-bit halves for each set, hence two zeroed structures.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct none[2] = {};
      ready = ::syscall(SYS_capset, &header, none) == 0;
    }
    report = ready ? body() : kNotPermitted;
    (void)::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  // Reads to the end before waiting, since a child with more text than the pipe holds would
  // otherwise block forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

}  // namespace ov::updates::testing
