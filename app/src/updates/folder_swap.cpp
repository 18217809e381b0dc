#include "updates/folder_swap.h"

namespace ov::updates {

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

Status swap_in_folder(const std::filesystem::path& staged, const std::filesystem::path& folder,
                      const std::filesystem::path& backup, const RenameFn& rename) {
  if (const auto aside = rename(folder, backup))
    return fail("cannot move the installed program aside: " + aside.message());
  if (const auto in = rename(staged, folder)) {
    if (const auto back = rename(backup, folder)) {
      return fail("cannot put the new program in place (" + in.message() +
                  ") nor the old one back (" + back.message() + "); it is at " +
                  backup.string());
    }
    return fail("cannot put the new program in place: " + in.message());
  }
  std::error_code ignored;
  std::filesystem::remove_all(backup, ignored);
  return {};
}

}  // namespace ov::updates
