// Finding a program by name in a search path, as a shell would, without a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The absolute path of the first executable regular file called `name` in the folders of
// `search_path` (a PATH value: folders separated by ':'). Empty and relative folders are
// skipped: a program is never taken from whatever the current folder happens to be. None for
// a name that holds a '/' or is empty, or when no folder has it.
[[nodiscard]] std::optional<std::string> find_program(std::string_view name,
                                                      std::string_view search_path);

}  // namespace ov
