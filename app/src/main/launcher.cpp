/*
 * Gathers labels, icons and the program's path, and hands them to the shell and the launcher
 * writer. The shell learns the path first, then an enabled login item is set again, and the menu
 * entry comes last.
 */
#include "main/launcher.h"

#include <charconv>
#include <iostream>
#include <vector>

#include "i18n/languages.h"
#include "i18n/string_table.h"
#include "login_item/launcher_entry.h"
#include "main/app_icons.h"

namespace ov::app {

EntryLabels entry_labels() {
  EntryLabels labels;
  labels.icon = std::string(kLauncherId);
  labels.comment = i18n::lookup_string("en", "launcher.comment");
  for (const auto& language : i18n::languages()) {
    // English is the plain comment; the other languages go into the list with their codes.
    if (language.code != "en")
      labels.comments.emplace_back(std::string(language.code),
                                   i18n::lookup_string(language.code, "launcher.comment"));
  }
  return labels;
}

void install_desktop_entries(AppHandle& handle, const std::filesystem::path& program) {
  Services& services = handle.services();
  auto& shell = handle.shell();
  shell.set_program_file(program.string());
  // Must follow set_program_file, so that the entry is written with the new path. An item that is
  // off, or whose state can't be read, stays untouched.
  if (auto login = shell.login_item_enabled(); login && *login)
    (void)shell.set_login_item(true);
  auto data = user_data_folder(services.env);
  if (!data)
    return;
  std::vector<LauncherIcon> icons;
  for (const auto& file : app_icons()) {
    int size = 0;
    // Reads the leading digits only: "48.png" would give 48, and a name without them leaves 0.
    std::from_chars(file.name.data(), file.name.data() + file.name.size(), size);
    icons.push_back({size, file.bytes});
  }
  // GTK names the windows' class after the program file (WM_CLASS), so docks and window lists
  // match the windows to the launcher by it.
  const Launcher launcher{program.string(), program.filename().string(), entry_labels()};
  if (auto installed = install_launcher(*data, launcher, icons); !installed)
    std::cerr << "[setup] the applications menu entry could not be written: " << installed.error().text
              << "\n";
}

}  // namespace ov::app
