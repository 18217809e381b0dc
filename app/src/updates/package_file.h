// A downloaded package kept on disk from its download to its installation: an unnamed file
// that only this process holds, so that the bytes checked are the bytes installed, and that
// is gone as soon as the process lets go of it, also when the process ends unexpectedly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "common/result.h"
#include "updates/install_error.h"

namespace ov::updates {

// The whole file mapped read-only; unmapped when dropped.
class MappedPackage {
 public:
  MappedPackage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  MappedPackage(MappedPackage&& other) noexcept;
  MappedPackage& operator=(MappedPackage&&) = delete;
  ~MappedPackage();
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

class PackageFile {
 public:
  // Pieces handed out by `read`.
  static constexpr std::size_t kPiece = 256 * 1024;

  // A new empty file in `folder`, readable and writable by this process only.
  [[nodiscard]] static Result<PackageFile> create_in(const std::filesystem::path& folder);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes `bytes` after what the file holds; a failure carries the write's errno.
  [[nodiscard]] SystemStatus append(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Up to `into.size()` bytes from `offset`; fewer only at the end of the file.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset,
                                            std::span<std::uint8_t> into) const;
  // The whole file from its start, at most `kPiece` bytes at a time.
  [[nodiscard]] Status read(const std::function<void(std::span<const std::uint8_t>)>& each) const;
  // The whole file at once, without copying it into memory.
  [[nodiscard]] Result<MappedPackage> map() const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace ov::updates
