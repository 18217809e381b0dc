// The program in the desktop's applications menu: a launcher entry for the current user,
// "<data>/applications/app.orvanel.desktop.desktop", and the program's icon in the user's
// hicolor icon theme, "<data>/icons/hicolor/<n>x<n>/apps/app.orvanel.desktop.png". <data> is
// $XDG_DATA_HOME when it is an absolute path, else "$HOME/.local/share".
//
// The entry names the program file where it is now; the program writes it again at each start,
// so that it follows the program when it moves and after an update.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "login_item/autostart_entry.h"

namespace ov {

inline constexpr std::string_view kLauncherId = "app.orvanel.desktop";

struct LauncherIcon {
  int size = 0;  // pixels, square
  std::span<const std::uint8_t> png;
};

struct Launcher {
  std::string executable;    // the program file, absolute
  std::string window_class;  // the windows' WM_CLASS name (StartupWMClass)
  EntryLabels labels;        // Icon and Comment
};

// The user's data folder from an environment lookup (XDG_DATA_HOME, HOME).
Result<std::string> user_data_folder(const std::function<std::optional<std::string>(const char*)>& env);

// The launcher entry's whole text: Name, Comment, Icon, TryExec and Exec naming the program,
// Categories and StartupWMClass.
Result<std::string> launcher_entry_text(const Launcher& launcher);

// The icon file of `size` pixels under `data_folder`.
std::string launcher_icon_path(const std::string& data_folder, int size);

// Writes the icons and then the entry under `data_folder`, each only when what is there
// differs, so that a start that changes nothing touches no file (a menu watching the folder
// would otherwise rebuild itself at every start).
Status install_launcher(const std::string& data_folder, const Launcher& launcher,
                        std::span<const LauncherIcon> icons);

}  // namespace ov
