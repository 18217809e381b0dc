// Whole-file writes and reads of the sealed files in the data folder.
//
// A file is never rewritten in place: the new content goes to a sibling with the extension
// ".tmp" ("phones.bin" -> "phones.tmp"), is flushed to disk, and replaces the real file by a
// rename, after which the folder is flushed too. A crash or a failed write therefore leaves
// either the old file or the new one, never a truncated one (start-up refuses an unreadable
// "phones.bin").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "store/key_sealer.h"

namespace ov {

// The sibling a new content of `path` is written to first.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path` (mode 0600). On failure `path` is unchanged.
[[nodiscard]] Status write_file_whole(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes);

// The content of `path`; none when it does not exist. Any other failure to find out, or to
// read, is an error: a file that may exist is never taken for an absent one.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> read_file_if_exists(
    const std::filesystem::path& path);

// Seals `plaintext` and writes the blob whole.
[[nodiscard]] Status write_sealed_file(KeySealer& sealer, const std::filesystem::path& path,
                                       std::span<const std::uint8_t> plaintext);

// The unsealed content of `path`; none when it does not exist.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> read_sealed_file(
    KeySealer& sealer, const std::filesystem::path& path);

}  // namespace ov
