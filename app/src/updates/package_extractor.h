// Unpacking a verified package (a .tar.gz of the program folder) into a folder of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "common/result.h"
#include "updates/install_error.h"
#include "updates/package_file.h"

namespace ov::updates {

// Asked between steps of a long operation; true: stop and undo.
using StopCheck = std::function<bool()>;

// Extracts every entry of the gzip-compressed tar `package` below `into`, which must exist.
// Entry names are taken relative to `into`; an entry with an absolute name, a ".." component,
// or a path through a symbolic link fails the whole extraction (what was written so far stays
// below `into` for the caller to remove). So does any write that does not reach the disk whole
// (a full disk, with its errno), and a `stopping` that answers true before an entry. Owners are
// not restored.
[[nodiscard]] SystemStatus extract_tar_gz(std::span<const std::uint8_t> package,
                                    const std::filesystem::path& into,
                                    const StopCheck& stopping = {});
// The same, read from the file a piece at a time.
[[nodiscard]] SystemStatus extract_tar_gz(const PackageFile& package,
                                          const std::filesystem::path& into,
                                          const StopCheck& stopping = {});

// What the package's entries take on disk once unpacked: their sizes, each rounded up to whole
// blocks, and a block for each folder and link. Reads the whole package.
[[nodiscard]] Result<std::uint64_t> unpacked_size(const PackageFile& package);

}  // namespace ov::updates
