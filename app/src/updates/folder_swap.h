// Putting a new program folder in the place of the installed one.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "common/result.h"
#include "updates/install_error.h"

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

// Removes a folder and everything below it, also below folders the package made read-only
// (each folder gets u+rwx on the way down, which its owner may always give). True when it is
// gone.
bool remove_tree(const std::filesystem::path& folder);

// Writes the names in `folder` to disk (after a rename in it), not what lies below them.
void flush_names_in(const std::filesystem::path& folder);

// The steps of a swap, replaceable so that tests can fail any one of them or see their order.
struct FolderMoves {
  RenameFn exchange = exchange_paths;
  RenameFn rename = rename_path;
  std::function<void(const std::filesystem::path&)> flush_names = flush_names_in;
  std::function<bool(const std::filesystem::path&)> remove = remove_tree;
};

// Writes `folder` and everything below it to disk (files, folders; links are written with the
// folder that holds them).
[[nodiscard]] SystemStatus flush_folder(const std::filesystem::path& folder);

// Puts `staged` in the place of `folder` and answers where the old folder now is (for the
// caller to remove). `staged` is written to disk first, then the two are exchanged in one step
// (the old folder is then at `staged`); the parent is written to disk after.
// Where the file system cannot exchange (NFS, sshfs, ecryptfs), `folder` is moved aside to
// `backup` and `staged` into its place, the two moves back to back between two writes of the
// parent; when the second move fails the old folder is moved back. A kill between the two
// moves, or a way back that fails too, leaves `folder` missing with both copies beside it, for
// the repair at the next start.
[[nodiscard]] Result<std::filesystem::path, SystemFailure> swap_in_folder(
    const std::filesystem::path& staged, const std::filesystem::path& folder,
    const std::filesystem::path& backup, const FolderMoves& moves = {});

}  // namespace ov::updates
