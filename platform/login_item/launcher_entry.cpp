/*
 * Builds the text of a menu entry and the paths of its icons, and installs both under a data
 * folder with the escaping and file replacement of the autostart entry. install_launcher forms the
 * whole text first, so text that cannot be written fails before a file is touched. Each file is
 * then compared with the one on disk and replaced only if it differs; a failure midway returns at
 * once and leaves the files already written in place.
 */
#include "login_item/launcher_entry.h"

#include <fstream>
#include <iterator>

namespace ov {
namespace {

// A file that cannot be opened counts as different, so write_if_changed goes on to write it and
// any error comes from there.
bool holds(const std::string& path, std::string_view bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text == bytes;
}

Status write_if_changed(const std::string& path, std::string_view bytes) {
  if (holds(path, bytes)) return {};
  return replace_file(path, bytes);
}

}  // namespace

Result<std::string> user_data_folder(const std::function<std::optional<std::string>(const char*)>& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return *xdg;
  if (auto home = env("HOME"); home && home->starts_with('/')) return *home + "/.local/share";
  return fail("the home folder is unknown");
}

Result<std::string> launcher_entry_text(const Launcher& launcher) {
  // Unlike the autostart entry, this command line has no argument after the program.
  auto exec = exec_value({launcher.executable});
  if (!exec) return exec.error();
  auto try_exec = string_value(launcher.executable);
  if (!try_exec) return try_exec.error();
  auto window_class = string_value(launcher.window_class);
  if (!window_class) return window_class.error();
  auto described = label_lines(launcher.labels);
  if (!described) return described.error();
  return "[Desktop Entry]\nType=Application\nName=Orvanel\n" + *described + "TryExec=" + *try_exec +
         "\nExec=" + *exec + "\nTerminal=false\nCategories=Utility;\nStartupNotify=true\nStartupWMClass=" +
         *window_class + "\n";
}

std::string launcher_icon_path(const std::string& data_folder, int size) {
  const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
  return data_folder + "/icons/hicolor/" + dimension + "/apps/" + std::string(kLauncherId) + ".png";
}

Status install_launcher(const std::string& data_folder, const Launcher& launcher,
                        std::span<const LauncherIcon> icons) {
  auto text = launcher_entry_text(launcher);
  if (!text) return text.error();
  // The icons first: a menu that reads the new entry finds its icon.
  for (const auto& icon : icons) {
    // The view borrows the icon's bytes without copying, so they must stay alive until the call
    // returns.
    const std::string_view bytes(reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
    if (auto written = write_if_changed(launcher_icon_path(data_folder, icon.size), bytes); !written)
      return written;
  }
  return write_if_changed(data_folder + "/applications/" + std::string(kLauncherId) + ".desktop", *text);
}

}  // namespace ov
