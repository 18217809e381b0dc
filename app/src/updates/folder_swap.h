// Putting a new program folder in the place of the installed one.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "common/result.h"

namespace ov::updates {

using RenameFn =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

// std::filesystem::rename, as an error code.
[[nodiscard]] std::error_code rename_path(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// Exchanges two existing paths in one step (renameat2 with RENAME_EXCHANGE): at every moment
// each name holds one whole folder, whenever the process is killed.
[[nodiscard]] std::error_code exchange_paths(const std::filesystem::path& a,
                                             const std::filesystem::path& b);

// The moves of a swap, replaceable so that tests can fail any one of them.
struct FolderMoves {
  RenameFn exchange = exchange_paths;
  RenameFn rename = rename_path;
};

// Writes `folder` and everything below it to disk (files, folders; links are written with the
// folder that holds them).
[[nodiscard]] Status flush_folder(const std::filesystem::path& folder);
// Writes the names in `folder` to disk (after a rename in it), not what lies below them.
void flush_names_in(const std::filesystem::path& folder);

// Puts `staged` in the place of `folder` and removes the old folder. `staged` is written to
// disk first, then the two are exchanged in one step; the parent is written to disk after.
// Where the file system cannot exchange, `folder` is moved aside to `backup` and `staged` into
// its place, and when that second move fails the old folder is moved back. Only when the way
// back fails too is `folder` missing: both copies stay (`backup` the old, `staged` the new)
// for the repair at the next start.
[[nodiscard]] Status swap_in_folder(const std::filesystem::path& staged,
                                    const std::filesystem::path& folder,
                                    const std::filesystem::path& backup,
                                    const FolderMoves& moves = {});

}  // namespace ov::updates
