// Test helper: prints the descriptors this process was started with, one a line, in order.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr)
    return 1;
  std::set<int> open;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.')
      open.insert(std::atoi(entry->d_name));
  }
  open.erase(::dirfd(folder));
  ::closedir(folder);
  for (int fd : open)
    std::printf("%d\n", fd);
  return 0;
}
