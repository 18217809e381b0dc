// Test-only: .tar.gz packages built in memory, entries named as the test likes ("../x",
// "/abs", links out of the folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::updates::testing {

struct PackageEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string path;
  std::string contents;  // a file's bytes (also written through a hard link), or a link's target
  Kind kind = Kind::file;
  unsigned mode = 0644;
  std::string link;  // a hard link's target
};

[[nodiscard]] std::string make_tar_gz(const std::vector<PackageEntry>& entries);

}  // namespace ov::updates::testing
