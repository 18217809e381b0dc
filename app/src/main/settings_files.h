// The settings files of the data folder: markers that act by being present and small value
// files read trimmed at setup.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::app {

inline constexpr std::string_view kBundleId = "app.orvanel.desktop";

// "$HOME/.local/share/app.orvanel.desktop"; none when HOME is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> data_folder_for_home(
    const std::optional<std::string>& home);

// The whole file as UTF-8, trimmed of white space at both ends; none when it cannot be read or
// is not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_value_file(const std::filesystem::path& path);

// "menubar", "hidden" and "dock" stay; anything else is "both".
[[nodiscard]] std::string normalize_place(std::string_view trimmed);
// The "place" file as setup reads it.
[[nodiscard]] std::string read_place(const std::filesystem::path& place_file);

// Writes the whole file; the error is the system's text.
[[nodiscard]] Status write_whole_file(const std::filesystem::path& path, std::string_view content);
// Removes the file; a missing file is success.
[[nodiscard]] Status remove_file(const std::filesystem::path& path);

// The system's message for an errno value.
[[nodiscard]] std::string system_error_text(int error_number);

}  // namespace ov::app
