/*
 * Stores each item as a file named from its service and account, so a look-up is a single open by
 * name with no index to maintain. A look-up checks type and size on the open descriptor and then
 * reads to the end. An add writes and syncs a temporary file first and only then links it to the
 * final name. No lock is held: the file system settles races between adds, and errno values are
 * turned into keychain statuses.
 */
#include "keychain/file_keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "common/hex.h"
#include "common/posix_file.h"

namespace ov::keychain {
namespace {

namespace fs = std::filesystem;

// Items are a few dozen bytes; anything far larger is not one of ours.
constexpr std::size_t max_item_size = 64 * 1024;

std::string hex_of(std::string_view text) {
  return to_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::int32_t status_of_errno(int err) {
  return (err == EACCES || err == EPERM) ? status_auth_failed : status_io;
}

// Makes the folder and any missing parent with mode 0700.
int make_private_folders(const fs::path& folder) {
  // Walks the path from its root, so for /a/b it tries /, /a and /a/b in turn. Folders that
  // already exist keep the mode they have.
  fs::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) {
      continue;
    }
    return errno;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the last part still has to
  // prove to be a folder.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return errno;
  }
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The process id and a random number keep the temporary names of different processes and of
// threads in one process apart.
std::string temp_suffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist;
  return std::to_string(::getpid()) + "-" + std::to_string(dist(rd));
}

}  // namespace

std::optional<fs::path> default_keychain_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return fs::path(home) / ".config" / "app.orvanel.desktop" / "keychain";
}

FileKeychain::FileKeychain(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

std::string FileKeychain::place() const {
  if (!folder_) {
    return "no keychain folder";
  }
  const std::string folder = folder_->lexically_normal().string();
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    std::string prefix = fs::path(home).lexically_normal().string();
    // The slash makes the match end at a folder boundary; without it /home/ann would also match
    // /home/anna/keys.
    if (!prefix.ends_with('/')) {
      prefix += '/';
    }
    if (folder.starts_with(prefix)) {
      return "~/" + folder.substr(prefix.size());
    }
  }
  return folder;
}

std::optional<fs::path> FileKeychain::item_path(std::string_view service,
                                                std::string_view account) const {
  if (!folder_ || service.empty() || account.empty()) {
    return std::nullopt;
  }
  // Hex keeps any service or account name inside the folder and within a file name's length.
  std::string name = hex_of(service) + "." + hex_of(account) + ".item";
  // Each byte becomes two hex digits and the separators take 6 characters, so both names together
  // may have 97 bytes. The limit also leaves room for the dots, suffix and .tmp that an add puts
  // around the name.
  if (name.size() > 200) {
    return std::nullopt;
  }
  return *folder_ / name;
}

Result<std::vector<std::uint8_t>, KeychainError> FileKeychain::find_generic_password(
    std::string_view service, std::string_view account) {
  if (!folder_) {
    return KeychainError{status_item_not_found};
  }
  // The folder is known to be set here, so no path can only mean unusable names.
  const auto path = item_path(service, account);
  if (!path) {
    return KeychainError{status_param};
  }
  // With O_NOFOLLOW a symbolic link in the item's place fails to open instead of leading
  // elsewhere.
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return KeychainError{status_item_not_found};
    }
    return KeychainError{status_of_errno(errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > max_item_size) {
    return KeychainError{status_io};
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return KeychainError{status_io};
    }
    if (n == 0)
      break;
    data.insert(data.end(), buf, buf + n);
    // Checked again while reading, because the file can grow after fstat reported its size.
    if (data.size() > max_item_size) {
      return KeychainError{status_io};
    }
  }
  return data;
}

Result<void, KeychainError> FileKeychain::add_generic_password(std::string_view service,
                                                               std::string_view account,
                                                               std::span<const std::uint8_t> data) {
  if (!folder_) {
    return KeychainError{status_no_default_keychain};
  }
  const auto path = item_path(service, account);
  if (!path || data.size() > max_item_size) {
    return KeychainError{status_param};
  }
  if (const int err = make_private_folders(*folder_); err != 0) {
    return KeychainError{status_of_errno(err)};
  }

  // It lies in the same folder because link() cannot cross file systems.
  const fs::path temp = *folder_ / ("." + path->filename().string() + "." + temp_suffix() + ".tmp");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    return KeychainError{status_of_errno(errno)};
  }
  // The umask may have taken bits away; the item is exactly owner read and write.
  const bool written =
      ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
  // Kept now, because close() may overwrite errno before the failed write is reported.
  const int write_errno = errno;
  // close() comes first in the condition so that the descriptor is closed even when writing
  // failed.
  if (!fd.close() || !written) {
    ::unlink(temp.c_str());
    return KeychainError{status_of_errno(written ? errno : write_errno)};
  }
  // link() never replaces an existing name: of two racing adds exactly one publishes, and the
  // item is complete the moment it has its name.
  const int linked = ::link(temp.c_str(), path->c_str());
  // Kept because the unlink that follows may change errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    return KeychainError{link_errno == EEXIST ? status_duplicate_item
                                              : status_of_errno(link_errno)};
  }
  // Syncing the folder makes the new name itself durable. The item is already published by then,
  // so a failure here does not fail the add.
  Fd dir(::open(folder_->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return {};
}

}  // namespace ov::keychain
