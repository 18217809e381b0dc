/*
 * Writes a gzip-compressed tar archive into a string through libarchive's write callback. Paths,
 * modes and link targets go in as the caller gives them, without any check, so that tests can
 * build packages an installer has to refuse.
 */
#include "updates/testing/package_builder.h"

#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

namespace ov::updates::testing {
namespace {

la_ssize_t append(archive*, void* out, const void* data, std::size_t size) {
  // The callback reports how many bytes it took; returning the full size tells libarchive that
  // nothing is left to write again.
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string make_tar_gz(const std::vector<PackageEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last block of 1 byte means no padding after the end of the compressed data.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, &append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("cannot start a package");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    switch (e.kind) {
      case PackageEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
        break;
      case PackageEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      // Unlike a symlink, whose target is in contents, this takes its target from link and may
      // carry data as well.
      case PackageEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
        break;
      case PackageEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.contents.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == PackageEntry::Kind::file || e.kind == PackageEntry::Kind::hardlink)
      archive_write_data(a, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing flushes the remaining compressed bytes into out, so it must come before out is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace ov::updates::testing
