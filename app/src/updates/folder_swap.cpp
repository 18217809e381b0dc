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

SystemStatus flush_folder(const std::filesystem::path& folder) {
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
      return fail_system("cannot write " + it->path().string() + " to disk: " + flushed.message(),
                         flushed.value());
  }
  if (ec)
    return fail_system("cannot read " + folder.string() + ": " + ec.message(), ec.value());
  if (unreadable) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const auto error = last_error();
    if (fd >= 0)
      ::close(fd);
    if (!synced)
      return fail_system("cannot write " + folder.string() + " to disk: " + error.message(),
                         error.value());
  }
  if (const auto flushed = flush_one(folder, true))
    return fail_system("cannot write " + folder.string() + " to disk: " + flushed.message(),
                       flushed.value());
  return {};
}

void flush_names_in(const std::filesystem::path& folder) {
  // After the rename there is nothing left to undo: a failure only means the names may not
  // survive a power loss, which the repair at the next start covers.
  (void)flush_one(folder, true);
}

bool remove_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!ec)
    return true;
  // A folder without u+w (or u+x) keeps its entries; its owner may change that on the way down.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code list_error;
    for (std::filesystem::directory_iterator it(folder, list_error), end; !list_error && it != end;
         it.increment(list_error)) {
      struct stat entry {};
      if (::lstat(it->path().c_str(), &entry) == 0 && S_ISDIR(entry.st_mode))
        (void)remove_tree(it->path());
    }
  }
  std::filesystem::remove_all(folder, ec);
  return !ec;
}

Result<std::filesystem::path, SystemFailure> swap_in_folder(const std::filesystem::path& staged,
                                                            const std::filesystem::path& folder,
                                                            const std::filesystem::path& backup,
                                                            const FolderMoves& moves) {
  // Without this, a power loss soon after the swap can leave the new names pointing at files
  // whose contents never reached the disk.
  if (auto flushed = flush_folder(staged); !flushed)
    return flushed.error();
  const auto parent = folder.parent_path();
  // The new folder's own name, so that after a power loss the swap below never names a folder
  // the disk does not hold.
  moves.flush_names(parent);

  const auto exchanged = moves.exchange(staged, folder);
  if (!exchanged) {
    moves.flush_names(parent);
    return staged;  // now the old folder
  }
  if (!cannot_exchange_here(exchanged))
    return fail_system("cannot put the new program in place: " + exchanged.message(),
                       exchanged.value());

  // Back to back: between these two moves the program folder is missing (README, Updates).
  if (const auto aside = moves.rename(folder, backup))
    return fail_system("cannot move the installed program aside: " + aside.message(),
                       aside.value());
  if (const auto in = moves.rename(staged, folder)) {
    const auto back = moves.rename(backup, folder);
    moves.flush_names(parent);
    if (back) {
      return fail_system("cannot put the new program in place (" + in.message() +
                             ") nor the old one back (" + back.message() + "); the old one is at " +
                             backup.string() + ", the new one at " + staged.string(),
                         in.value());
    }
    return fail_system("cannot put the new program in place: " + in.message(), in.value());
  }
  moves.flush_names(parent);
  return backup;
}

}  // namespace ov::updates
