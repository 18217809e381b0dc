/*
 * Walks the search path one ':' part at a time and tests each absolute folder's candidate on disk
 * until one passes.
 */
#include "process/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ov {

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    return std::nullopt;
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/')
        candidate += '/';
      candidate += name;
      struct stat info {};
      // stat follows links, so a link to a regular file counts. Folders can pass X_OK as well,
      // hence the S_ISREG test.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos)
      return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace ov
