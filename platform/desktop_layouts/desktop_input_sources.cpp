/*
 * Picks the keyboard-layout backend from the desktop's name and from what is actually present, or
 * gives null when neither fits.
 */
#include "desktop_layouts/desktop_input_sources.h"

#include <sstream>

#include "desktop_layouts/gnome_input_sources.h"
#include "desktop_layouts/kde_input_sources.h"

namespace ov::desktop_layouts {

namespace {

// Compares whole colon-separated parts: "ubuntu:GNOME" holds "GNOME", but "GNOME-Classic" alone
// does not. Case matters.
bool names(const std::string& current_desktop, const std::string& desktop) {
  std::istringstream parts(current_desktop);
  for (std::string part; std::getline(parts, part, ':');) {
    if (part == desktop)
      return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<InputSources> make_desktop_input_sources(const std::string& current_desktop,
                                                         GDBusConnection* session_bus) {
  if (names(current_desktop, "GNOME") && GnomeInputSources::available())
    return std::make_unique<GnomeInputSources>();
  // Also reached when GNOME is named but its schema is absent; the null test must come before
  // available() uses the bus.
  if (names(current_desktop, "KDE") && session_bus != nullptr && KdeInputSources::available(session_bus))
    return std::make_unique<KdeInputSources>(session_bus);
  return nullptr;
}

}  // namespace ov::desktop_layouts
