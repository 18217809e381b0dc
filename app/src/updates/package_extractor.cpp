/*
 * Unpacks a gzip-compressed tar through libarchive, from memory or from a PackageFile, and works
 * out beforehand how much disk it will take. The two extract_tar_gz overloads differ only in the
 * function that opens the archive; the shared loop runs on a thread of its own because it changes
 * that thread's working folder. Each entry passes through header, data and finish in that order,
 * and the first failure ends the loop with earlier entries left on disk. The opening functions and
 * the source they use are borrowed by the thread, which is joined before they go out of scope.
 */
#include "updates/package_extractor.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <system_error>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <sched.h>
#include <unistd.h>

namespace ov::updates {
namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Without ARCHIVE_EXTRACT_OWNER the files belong to the user running the program.
// ARCHIVE_EXTRACT_PERM restores the full mode bits without applying the umask.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

SystemStatus archive_failure(archive* a, const char* what) {
  // libarchive may have no text for an error, and building a std::string from a null pointer is
  // undefined.
  const char* text = archive_error_string(a);
  return fail_system(std::string(what) + ": " + (text ? text : "unknown error"), archive_errno(a));
}

// Any answer but ARCHIVE_OK from the disk writer fails the extraction: libarchive answers
// ARCHIVE_WARN when a write() fails (a full disk), and finishing the entry would then set the
// file to its declared size, a hole of NULs where the program should be.
SystemStatus copy_data(archive* in, archive* out, la_int64_t& written) {
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF)
      return {};
    if (r != ARCHIVE_OK)
      return archive_failure(in, "cannot read the package");
    // The block's own offset is passed on, because a sparse file's blocks need not follow one
    // another.
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return archive_failure(out, "cannot write the package");
    written += static_cast<la_int64_t>(size);
  }
}

using OpenArchive = std::function<int(archive*)>;

// libarchive reads a package file through this, so that the package never sits in memory whole.
struct FileSource {
  const PackageFile* file = nullptr;
  std::uint64_t offset = 0;
  // libarchive works directly on this memory after the callback returns, so it has to live as long
  // as the archive is being read.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
};

la_ssize_t read_file_source(archive* a, void* client, const void** block) {
  auto* source = static_cast<FileSource*>(client);
  const auto got = source->file->read_at(source->offset, source->buffer);
  // libarchive tells failure from the end by the return value: -1 is an error, while 0 bytes means
  // the file is finished.
  if (!got) {
    archive_set_error(a, EIO, "%s", got.error().text.c_str());
    return -1;
  }
  source->offset += *got;
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(*got);
}

// The secure flags refuse absolute names, so entries are written relative to the working
// folder. This thread gets a working folder of its own (unshare(CLONE_FS)), leaving the rest of
// the process where it was.
SystemStatus extract_on_this_thread(const OpenArchive& open, const std::filesystem::path& into,
                                    const StopCheck& stopping) {
  // Threads normally share one working folder, so this must succeed before the chdir below;
  // otherwise the whole process would move.
  if (::unshare(CLONE_FS) != 0)
    return fail_system("cannot give the extraction a working folder of its own", errno);
  if (::chdir(into.c_str()) != 0)
    return fail_system("cannot enter " + into.string(), errno);

  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out)
    return SystemFailure("cannot start the extraction");
  // Just the gzip filter and the tar format are enabled, so libarchive does not try its other
  // readers on the input.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), kExtractFlags);
  if (open(in.get()) != ARCHIVE_OK)
    return archive_failure(in.get(), "not a .tar.gz package");

  while (true) {
    // The question comes once per entry, so a large file is written to its end before a stop takes
    // effect. An empty StopCheck is tested first because calling it would throw.
    if (stopping && stopping())
      return SystemFailure("the extraction was stopped");
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF)
      break;
    if (r != ARCHIVE_OK)
      return archive_failure(in.get(), "cannot read the package");
    // Names and links are checked here by the secure flags, before any of the entry's data is
    // written.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return archive_failure(out.get(), "refused entry");
    la_int64_t written = 0;
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get(), written); !copied)
        return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return archive_failure(out.get(), "cannot finish an entry");
    // A file the package declares longer than what reached the disk is not the package's.
    if (archive_entry_sparse_count(entry) == 0 && written < archive_entry_size(entry)) {
      // A file declared as 100 bytes of which 60 arrived ends here, reported as a full disk.
      // Sparse files are exempt because their holes count in the size but not in `written`.
      return fail_system(std::string("cannot write the package: ") + archive_entry_pathname(entry) +
                             " is short",
                         ENOSPC);
    }
  }
  // Closing is explicit because the deleter would drop its result, and libarchive leaves some
  // work, such as folder times and permissions, until the close.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return archive_failure(out.get(), "cannot finish the extraction");
  return {};
}

SystemStatus extract_on_own_thread(const OpenArchive& open, const std::filesystem::path& into,
                                   const StopCheck& stopping) {
  // Stays empty until the worker stores its answer; the join makes that answer visible here.
  std::optional<SystemStatus> result;
  try {
    std::thread worker([&] { result.emplace(extract_on_this_thread(open, into, stopping)); });
    worker.join();
  } catch (const std::system_error& e) {
    return fail_system(std::string("cannot start the extraction thread: ") + e.what(),
                       e.code().value());
  }
  return result ? *result : SystemStatus(SystemFailure("the extraction stopped"));
}

}  // namespace

SystemStatus extract_tar_gz(std::span<const std::uint8_t> package,
                            const std::filesystem::path& into, const StopCheck& stopping) {
  return extract_on_own_thread(
      [package](archive* a) { return archive_read_open_memory(a, package.data(), package.size()); },
      into, stopping);
}

SystemStatus extract_tar_gz(const PackageFile& package, const std::filesystem::path& into,
                            const StopCheck& stopping) {
  FileSource source{.file = &package};
  return extract_on_own_thread(
      [&source](archive* a) {
        // The two null arguments are the open and close callbacks: the source needs neither, as it
        // does not own the file.
        return archive_read_open(a, &source, nullptr, &read_file_source, nullptr);
      },
      into, stopping);
}

Result<std::uint64_t> unpacked_size(const PackageFile& package) {
  constexpr std::uint64_t kBlock = 4096;
  FileSource source{.file = &package};
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  if (!in)
    return fail("cannot read the package");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open(in.get(), &source, nullptr, &read_file_source, nullptr) != ARCHIVE_OK)
    return fail("not a .tar.gz package");
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    // A negative size counts as 0, since the cast would otherwise turn it into a huge number.
    const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    // Rounds up to whole blocks, with one block as the least: 0 and 1 give 4096, 4096 stays 4096,
    // and 5000 gives 8192.
    total += std::max(kBlock, (size + kBlock - 1) / kBlock * kBlock);
    if (archive_read_data_skip(in.get()) != ARCHIVE_OK)
      return fail("cannot read the package");
  }
  // The loop also ends on an error or a warning, and only a real end of the archive makes the
  // total complete.
  if (r != ARCHIVE_EOF)
    return fail("cannot read the package");
  return total;
}

}  // namespace ov::updates
