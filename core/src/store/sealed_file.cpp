#include "store/sealed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/posix_file.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

Failure<Error> os_failure(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + path.filename().string() + ": " + std::strerror(err));
}

}  // namespace

fs::path temp_path_for(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension(".tmp");
  return temp;
}

Status write_file_whole(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path temp = temp_path_for(path);
  // O_NOFOLLOW: a planted link named like the temporary file must not redirect the write.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    return os_failure("could not write", temp, errno);
  }
  int err = 0;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    err = errno;
  }
  if (!fd.close() && err == 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_failure("could not write", temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return os_failure("could not replace", path, err);
  }
  // Makes the rename itself durable. The new content is already in place at this point, so a
  // folder that cannot be flushed is not reported as a failed write: the caller would undo a
  // change that the file already holds.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> read_file_if_exists(const fs::path& path) {
  using Absent = std::optional<std::vector<std::uint8_t>>;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return Absent();
    }
    return os_failure("could not read", path, errno);
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return os_failure("could not read", path, errno);
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_failure("could not read", path, errno);
    }
    if (n == 0)
      break;
    data.insert(data.end(), buf, buf + n);
  }
  return Absent(std::move(data));
}

Status write_sealed_file(KeySealer& sealer, const fs::path& path,
                         std::span<const std::uint8_t> plaintext) {
  auto blob = sealer.seal(plaintext);
  if (!blob) {
    return blob.error();
  }
  return write_file_whole(path, *blob);
}

Result<std::optional<std::vector<std::uint8_t>>> read_sealed_file(KeySealer& sealer,
                                                                  const fs::path& path) {
  auto content = read_file_if_exists(path);
  if (!content) {
    return content.error();
  }
  if (!content->has_value()) {
    return std::optional<std::vector<std::uint8_t>>();
  }
  auto plain = sealer.unseal(**content);
  if (!plain) {
    // Which file it is matters to the person who has to move it aside.
    if (plain.error().fault == UnsealFault::not_sealed)
      return fail(path.filename().string() + " " + plain.error().text);
    return fail(plain.error().text);
  }
  return std::optional(std::move(*plain));
}

}  // namespace ov
