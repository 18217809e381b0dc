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

// Moves `folder` aside to `backup`, then `staged` into its place. The old folder is kept until
// the new one stands in its place: when the second move fails, the old folder is moved back
// and `staged` is left where it was. After a swap the backup is removed.
[[nodiscard]] Status swap_in_folder(const std::filesystem::path& staged,
                                    const std::filesystem::path& folder,
                                    const std::filesystem::path& backup,
                                    const RenameFn& rename = rename_path);

}  // namespace ov::updates
