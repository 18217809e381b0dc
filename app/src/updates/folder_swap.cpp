#include "updates/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::updates {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// fsync of one file or folder, not following a link.
std::error_code flush_one(const std::filesystem::path& path, bool folder) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0)
    return last_error();
  std::error_code result;
  // EINVAL: a file system that has nothing to write out.
  if (::fsync(fd) != 0 && errno != EINVAL)
    result = last_error();
  ::close(fd);
  return result;
}

bool cannot_exchange_here(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

}  // namespace

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

std::error_code exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return last_error();
  return {};
}

Status flush_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  bool unreadable = false;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec)
      break;
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory)
      continue;
    const auto flushed = flush_one(it->path(), type == std::filesystem::file_type::directory);
    if (flushed == std::errc::permission_denied)
      unreadable = true;  // a file the package made unreadable: written with the whole disk below
    else if (flushed)
      return fail("cannot write " + it->path().string() + " to disk: " + flushed.message());
  }
  if (ec)
    return fail("cannot read " + folder.string() + ": " + ec.message());
  if (unreadable) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const auto error = last_error();
    if (fd >= 0)
      ::close(fd);
    if (!synced)
      return fail("cannot write " + folder.string() + " to disk: " + error.message());
  }
  if (const auto flushed = flush_one(folder, true))
    return fail("cannot write " + folder.string() + " to disk: " + flushed.message());
  return {};
}

void flush_names_in(const std::filesystem::path& folder) {
  // After the rename there is nothing left to undo: a failure only means the names may not
  // survive a power loss, which the repair at the next start covers.
  (void)flush_one(folder, true);
}

Status swap_in_folder(const std::filesystem::path& staged, const std::filesystem::path& folder,
                      const std::filesystem::path& backup, const FolderMoves& moves) {
  // Without this, a power loss soon after the swap can leave the new names pointing at files
  // whose contents never reached the disk.
  if (auto flushed = flush_folder(staged); !flushed)
    return flushed;
  const auto parent = folder.parent_path();
  std::error_code ignored;

  const auto exchanged = moves.exchange(staged, folder);
  if (!exchanged) {
    flush_names_in(parent);
    // `staged` now names the old folder. Killed before it is gone, the next start removes it.
    std::filesystem::remove_all(staged, ignored);
    return {};
  }
  if (!cannot_exchange_here(exchanged))
    return fail("cannot put the new program in place: " + exchanged.message());

  if (const auto aside = moves.rename(folder, backup))
    return fail("cannot move the installed program aside: " + aside.message());
  if (const auto in = moves.rename(staged, folder)) {
    if (const auto back = moves.rename(backup, folder)) {
      return fail("cannot put the new program in place (" + in.message() +
                  ") nor the old one back (" + back.message() + "); the old one is at " +
                  backup.string() + ", the new one at " + staged.string());
    }
    return fail("cannot put the new program in place: " + in.message());
  }
  flush_names_in(parent);
  std::filesystem::remove_all(backup, ignored);
  return {};
}

}  // namespace ov::updates
