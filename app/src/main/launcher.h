// The program in the desktop's menus: the launcher entry with the program's icons, and what the
// login item and the notifications show of the program.
#pragma once

#include <filesystem>

#include "login_item/autostart_entry.h"
#include "main/app.h"

namespace ov::app {

// The icon name and the description in the eight languages, for the launcher and the login
// item.
[[nodiscard]] EntryLabels entry_labels();

// Writes the launcher and the icons for the program file at `program` (when the home folder is
// known), and the login item again when it is on, so that both name the program where it is
// now: after it moved, or after a repair at start moved its folder. Failures only go to stderr;
// the program runs all the same.
void install_desktop_entries(AppHandle& handle, const std::filesystem::path& program);

}  // namespace ov::app
