/*
 * Keeps a package in a file without a name, reachable only through the descriptor that PackageFile
 * owns. append adds at size_, and read_at, read and map look at the bytes up to size_; reads and
 * writes name their offset, so the descriptor's own position plays no part. Moving hands over
 * descriptor and size and leaves -1 and 0 behind, so that one owner closes the file. A mapping has
 * a life of its own and stays valid after the PackageFile is gone.
 */
#include "updates/package_file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ov::updates {
namespace {

std::string system_text() {
  // Reads errno, so it must be called before another system call can change it.
  return std::system_category().message(errno);
}

// For file systems without unnamed files: the name lives only until the unlink below.
int named_then_unlinked(const std::filesystem::path& folder) {
  // mkostemp replaces the six X's in place, which is why the name is a writable string of its own.
  std::string name = (folder / ".orvanel-download-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0)
    ::unlink(name.c_str());
  return fd;
}

}  // namespace

MappedPackage::MappedPackage(MappedPackage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedPackage::~MappedPackage() {
  // An empty package has no mapping, and a moved-from object has handed its own over.
  if (data_ != nullptr && size_ > 0)
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<PackageFile> PackageFile::create_in(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EOPNOTSUPP comes from a file system without unnamed files, EISDIR from a kernel that does not
  // know the flag. Other errors, such as a missing permission, are not retried with a named file.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    fd = named_then_unlinked(folder);
  if (fd < 0)
    return fail("cannot make a download file in " + folder.string() + ": " + system_text());
  return PackageFile(fd);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  // Without this test, moving an object onto itself would close its own file.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

SystemStatus PackageFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // pwrite may take fewer bytes than offered, so the loop goes on with the rest. size_ grows
    // after each write, and after a failure it still counts what was written.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR)
      continue;
    // A write that takes nothing could repeat for ever, so it counts as a failure with ENOSPC.
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      return fail_system("cannot write the download file: " + system_text(), error);
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> PackageFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size() && offset + done < size_) {
    const ssize_t n =
        ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail("cannot read the download file: " + system_text());
    // The file ended before size_. The caller gets the shorter count, and `read` turns a count of
    // 0 into an error.
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status PackageFile::read(const std::function<void(std::span<const std::uint8_t>)>& each) const {
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint64_t offset = 0; offset < size_;) {
    const auto got = read_at(offset, piece);
    if (!got)
      return got.error();
    if (*got == 0)
      return fail("the download file is shorter than written");
    // The buffer is reused, so `each` must not keep the span after it returns. A file of 600 KiB
    // arrives as 256, 256 and 88 KiB.
    each(std::span(piece).first(*got));
    offset += *got;
  }
  return {};
}

Result<MappedPackage> PackageFile::map() const {
  // mmap refuses a length of 0, so an empty file yields an empty span instead of an error.
  if (size_ == 0)
    return MappedPackage(nullptr, 0);
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (data == MAP_FAILED)
    return fail("cannot map the download file: " + system_text());
  return MappedPackage(static_cast<const std::uint8_t*>(data), size_);
}

}  // namespace ov::updates
