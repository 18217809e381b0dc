#include "updates/installer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/package_extractor.h"

namespace ov::updates {

InstallCause cause_of(int error_number, InstallCause otherwise) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
      return InstallCause::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
      return InstallCause::no_permission;
    case EXDEV:
    case EBUSY:
    case ENOTSUP:
    case ENOSYS:
      return InstallCause::cannot_swap;
    default:
      return otherwise;
  }
}

namespace {

constexpr std::size_t kTagBytes = 6;
// How long an install waits for another process's install or repair of the same folder.
constexpr auto kLockWait = std::chrono::seconds(5);

// ".<name>.<what>-<random>" beside the folder, so that the swap is a rename within one file
// system and a leftover never looks like the program folder.
std::filesystem::path sibling(const std::filesystem::path& folder, const char* what) {
  return folder.parent_path() /
         ("." + folder.filename().string() + "." + what + "-" + to_hex(random_vector(kTagBytes)));
}

enum class CopyKind { part, new_copy, old_copy, gone };

// A name `sibling` makes: the folder's name and what the copy is.
struct SiblingName {
  std::string folder;
  CopyKind kind = CopyKind::part;
};

std::optional<SiblingName> parse_sibling(std::string_view name) {
  constexpr std::size_t kTag = 2 * kTagBytes;
  if (name.size() < 1 + 1 + 1 + kTag || name.front() != '.' || name[name.size() - kTag - 1] != '-')
    return std::nullopt;
  const auto tag = name.substr(name.size() - kTag);
  if (!std::all_of(tag.begin(), tag.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const auto rest = name.substr(1, name.size() - 1 - kTag - 1);  // "<folder>.<what>"
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::nullopt;
  const auto what = rest.substr(dot + 1);
  SiblingName parsed{std::string(rest.substr(0, dot))};
  if (what == "part")
    parsed.kind = CopyKind::part;
  else if (what == "new")
    parsed.kind = CopyKind::new_copy;
  else if (what == "old")
    parsed.kind = CopyKind::old_copy;
  else if (what == "gone")
    parsed.kind = CopyKind::gone;
  else
    return std::nullopt;
  return parsed;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat file {};
  return ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

// The folder as it stands, when it is the program's own.
Result<struct stat, InstallError> program_folder(const std::filesystem::path& folder) {
  struct stat installed {};
  if (::stat(folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return fail_install(InstallCause::folder_changed,
                        "the installed program folder is missing: " + folder.string(), folder);
  if (!is_plain_file(folder / kProgramFolderMarker)) {
    return fail_install(InstallCause::not_own_folder,
                        folder.string() + " is not a folder of the program's own (it holds no " +
                            std::string(kProgramFolderMarker) +
                            "); an update would delete what else it holds",
                        folder);
  }
  return installed;
}

// Holds the marker and the program file, executable: a folder the program can run from.
bool whole_copy(const std::filesystem::path& folder, const std::filesystem::path& program_file) {
  struct stat program {};
  const auto path = folder / program_file;
  return is_plain_file(folder / kProgramFolderMarker) && ::lstat(path.c_str(), &program) == 0 &&
         S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Leftover {
  std::filesystem::path path;
  CopyKind kind = CopyKind::part;
};

// The folders `sibling` made for `folder`, by name (their times say nothing: a copy being
// removed is the newest of all).
std::vector<Leftover> leftovers_of(const std::filesystem::path& folder) {
  std::vector<Leftover> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = parse_sibling(it->path().filename().string());
    std::error_code type_error;
    if (!name || name->folder != folder.filename().string() || !it->is_directory(type_error) ||
        it->is_symlink(type_error))
      continue;
    found.push_back({it->path(), name->kind});
  }
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
  return found;
}

// The flock on the folder that holds the program folder (see installer.h).
class FolderLock {
 public:
  enum class Outcome { taken, held_elsewhere, unusable };

  explicit FolderLock(const std::filesystem::path& folder) : path_(folder.parent_path()) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0)
      ::close(fd_);  // releases the lock
  }

  // One try without waiting.
  Outcome try_take() {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_ < 0) {
        error_ = errno;
        return Outcome::unusable;
      }
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
      return Outcome::taken;
    error_ = errno;
    return error_ == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::unusable;
  }

  const std::filesystem::path& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

// Gives `staged` and everything below it the owner of the folder it replaces (an install run
// under sudo, or by another user allowed to write there, keeps the folder the owner's).
SystemStatus take_owner(const std::filesystem::path& staged, const struct stat& installed) {
  if (installed.st_uid == ::geteuid() && installed.st_gid == ::getegid())
    return {};
  const auto own = [&](const std::filesystem::path& path) -> SystemStatus {
    if (::lchown(path.c_str(), installed.st_uid, installed.st_gid) != 0) {
      const int error = errno;
      // The folder is this user's, in a group they are not in: it stays theirs, as it was.
      if (error == EPERM && installed.st_uid == ::geteuid())
        return {};
      return fail_system("cannot give " + path.string() + " the owner of the program folder: " +
                             std::system_category().message(error),
                         error);
    }
    return {};
  };
  if (auto owned = own(staged); !owned)
    return owned;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(staged, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto owned = own(it->path()); !owned)
      return owned;
  }
  if (ec)
    return fail_system("cannot read " + staged.string() + ": " + ec.message(), ec.value());
  return {};
}

std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0)
    return 0;
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// What to free for an unpacking that ran out of space: what the package takes beyond what was
// free before it began, or the whole of it when that says nothing (the inodes or another
// writer filled the disk).
std::uint64_t space_needed(const PackageFile& package, std::uint64_t free_before) {
  const auto size = unpacked_size(package);
  if (!size)
    return 0;
  return *size > free_before ? *size - free_before : *size;
}

}  // namespace

TarGzInstaller::TarGzInstaller(std::filesystem::path program_folder,
                               std::filesystem::path program_file, FolderMoves moves)
    : folder_(std::move(program_folder)),
      program_file_(std::move(program_file)),
      moves_(std::move(moves)) {}

Result<PackageFile, InstallError> TarGzInstaller::package_file() {
  if (auto folder = program_folder(folder_); !folder)
    return folder.error();
  const auto parent = folder_.parent_path();
  auto file = PackageFile::create_in(parent);
  if (!file) {
    // The file has no name; what keeps it from being made is what keeps the folder from
    // being replaced.
    const bool writable = ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    return fail_install(writable ? InstallCause::other : InstallCause::no_permission,
                        file.error().text, folder_);
  }
  return std::move(file).value();
}

void TarGzInstaller::discard(const std::filesystem::path& copy) const {
  const auto gone = sibling(folder_, "gone");
  if (rename_path(copy, gone)) {
    (void)moves_.remove(copy);
    return;
  }
  (void)moves_.remove(gone);
}

InstallStatus TarGzInstaller::install(const PackageFile& package, const StopCheck& stopping) {
  if (auto installed = program_folder(folder_); !installed)
    return installed.error();
  FolderLock lock(folder_);
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  for (auto outcome = lock.try_take(); outcome != FolderLock::Outcome::taken;
       outcome = lock.try_take()) {
    if (outcome == FolderLock::Outcome::unusable) {
      return fail_install(cause_of(lock.error()),
                          "cannot lock " + lock.path().string() + ": " +
                              std::system_category().message(lock.error()),
                          folder_);
    }
    if (stopping && stopping())
      return fail_install(InstallCause::stopped, "the install was stopped");
    if (std::chrono::steady_clock::now() >= until) {
      return fail_install(InstallCause::busy,
                          "another process installs into or repairs " + folder_.string(), folder_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return install_locked(package, stopping);
}

InstallStatus TarGzInstaller::install_locked(const PackageFile& package, const StopCheck& stopping) {
  // Looked at again under the lock: a repair before it may have changed the folder.
  const auto installed = program_folder(folder_);
  if (!installed)
    return installed.error();
  const auto parent = folder_.parent_path();
  const auto free_before = free_bytes(parent);
  const auto failed = [&](const SystemFailure& failure, InstallCause otherwise) {
    InstallError error(cause_of(failure.code, otherwise), failure.text, folder_);
    if (error.cause == InstallCause::no_space)
      error.needed_bytes = space_needed(package, free_before);
    return error;
  };

  // Private while it fills, so that nobody else can change what is being installed.
  auto staged = sibling(folder_, "part");
  if (::mkdir(staged.c_str(), 0700) != 0) {
    const int error = errno;
    return failed(SystemFailure("cannot make " + staged.string() + ": " +
                                    std::system_category().message(error),
                                error),
                  InstallCause::other);
  }
  struct stat made {};
  (void)::lstat(staged.c_str(), &made);
  const auto discard_staged = [&](InstallError error) -> InstallStatus {
    // Only while the program folder stands: otherwise the new folder may be the one whole
    // copy left, and the repair at the next start puts it in place.
    if (program_folder(folder_))
      discard(staged);
    return error;
  };
  const auto stopped = [&] { return stopping && stopping(); };

  if (auto extracted = extract_tar_gz(package, staged, stopping); !extracted) {
    if (stopped())
      return discard_staged({InstallCause::stopped, extracted.error().text});
    return discard_staged(failed(extracted.error(), InstallCause::other));
  }
  if (!whole_copy(staged, program_file_)) {
    return discard_staged({InstallCause::other, "the package holds no program file " +
                                                    program_file_.string() + " or no " +
                                                    std::string(kProgramFolderMarker)});
  }
  if (auto owned = take_owner(staged, *installed); !owned)
    return discard_staged(failed(owned.error(), InstallCause::other));
  if (::chmod(staged.c_str(), installed->st_mode & 07777) != 0) {
    const int error = errno;
    return discard_staged(failed(SystemFailure("cannot set the new folder's permissions", error),
                                 InstallCause::other));
  }
  if (stopped())
    return discard_staged({InstallCause::stopped, "the install was stopped"});

  // Unpacked whole: from here on the repair may put it in place.
  const auto whole = sibling(folder_, "new");
  if (const auto renamed = rename_path(staged, whole)) {
    return discard_staged(
        failed(SystemFailure("cannot rename " + staged.string() + ": " + renamed.message(),
                             renamed.value()),
               InstallCause::other));
  }
  staged = whole;
  // Nobody else may have changed either folder: the lock keeps other copies of the program
  // away, but not the person or another program.
  struct stat now {};
  const auto folder_now = program_folder(folder_);
  if (!folder_now || !same_file(*folder_now, *installed) || ::lstat(staged.c_str(), &now) != 0 ||
      !same_file(now, made) || !whole_copy(staged, program_file_)) {
    return discard_staged({InstallCause::folder_changed,
                           "the program folder or the new copy beside it changed during the install",
                           folder_});
  }

  const auto backup = sibling(folder_, "old");
  auto swapped = swap_in_folder(staged, folder_, backup, moves_);
  if (!swapped) {
    struct stat stands {};
    if (::lstat(folder_.c_str(), &stands) != 0) {
      // Both moves back failed: the old copy waits beside the folder for the next start.
      InstallError lost(InstallCause::folder_lost, swapped.error().text, backup / program_file_);
      return lost;
    }
    auto error = failed(swapped.error(), InstallCause::other);
    if (swapped.error().code == EINVAL)
      error.cause = InstallCause::cannot_swap;
    return discard_staged(error);
  }
  discard(*swapped);
  return {};
}

std::optional<std::filesystem::path> TarGzInstaller::repair_interrupted_install() {
  // The program may run from a copy left beside the program folder; its folder is then the
  // one it was made for.
  auto folder = folder_;
  const auto running_name = parse_sibling(folder_.filename().string());
  if (running_name)
    folder = folder_.parent_path() / running_name->folder;

  FolderLock lock(folder);
  if (lock.try_take() != FolderLock::Outcome::taken)
    return folder_ / program_file_;  // another process installs or repairs: nothing to touch
  const auto leftovers = leftovers_of(folder);

  struct stat stood {};
  if (::lstat(folder.c_str(), &stood) == 0) {
    // Never a folder that is not the program's own, nor anything while a copy runs.
    if (!program_folder(folder))
      return folder_ / program_file_;
    if (running_name) {
      // Updates of the copy go to the program folder: the copy is removed at a later start.
      folder_ = folder;
      return folder_ / program_file_;
    }
    for (const auto& leftover : leftovers)
      discard(leftover.path);
    return folder_ / program_file_;
  }

  // The program folder is missing. The copy the person started is whole (it runs); an old
  // copy ran before; a new one was unpacked whole. Copies being unpacked or removed never
  // count, whatever they still hold.
  std::optional<std::filesystem::path> restore;
  if (running_name && (running_name->kind == CopyKind::old_copy ||
                       running_name->kind == CopyKind::new_copy) &&
      whole_copy(folder_, program_file_))
    restore = folder_;
  for (const auto kind : {CopyKind::old_copy, CopyKind::new_copy}) {
    for (const auto& leftover : leftovers) {
      if (!restore && leftover.kind == kind && whole_copy(leftover.path, program_file_))
        restore = leftover.path;
    }
  }
  if (!restore)
    return folder_ / program_file_;
  if (::renameat2(AT_FDCWD, restore->c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0 &&
      (errno != EINVAL || moves_.rename(*restore, folder)))
    return folder_ / program_file_;
  flush_names_in(folder.parent_path());
  folder_ = folder;
  for (const auto& leftover : leftovers) {
    if (leftover.path != *restore)
      discard(leftover.path);
  }
  return folder_ / program_file_;
}

}  // namespace ov::updates
