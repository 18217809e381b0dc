// Start at login on a freedesktop.org desktop: an XDG autostart entry
// "<config>/autostart/app.orvanel.desktop.desktop" whose Exec line starts the program with
// "--hidden" and whose TryExec names it, so that a login passes over an entry whose program is
// gone. <config> is $XDG_CONFIG_HOME when it is an absolute path, else "$HOME/.config". The
// entry carries the program's icon and a line of description, which the session's list of
// start-up programs shows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ov {

// What a desktop shows of an entry beside its name.
struct EntryLabels {
  std::string icon;     // an icon name of the icon theme
  std::string comment;  // the description in English
  // The description by locale ("es", "pt", ...), written as Comment[locale].
  std::vector<std::pair<std::string, std::string>> comments;
};

class AutostartEntry {
 public:
  AutostartEntry(std::string file_path, std::string executable, EntryLabels labels = {});

  // The entry's path for the current user, from the environment.
  static Result<std::string> default_path(std::string_view bundle_id = "app.orvanel.desktop");

  // Writes the entry whole (a temporary file renamed over it), or removes it (a missing file
  // counts as removed).
  Status set_enabled(bool enabled);
  // The entry exists, is UTF-8 (GLib starts no other) and is not marked hidden.
  Result<bool> enabled() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string executable_;
  EntryLabels labels_;
};

// The Exec value for `argv`, quoted by the Desktop Entry rules (arguments with reserved
// characters in double quotes with `"`, `` ` ``, `$` and `\` escaped; "%" as "%%"), then escaped
// as a string value (each "\" doubled). Control characters and text that is not UTF-8 cannot
// be written: an error.
Result<std::string> exec_value(const std::vector<std::string>& argv);
// The reverse, as a desktop reads the line.
Result<std::vector<std::string>> parse_exec_value(std::string_view value);

// `text` as a string value: each "\\" doubled, a leading space as "\\s". Control characters and
// text that is not UTF-8 cannot be written: an error.
Result<std::string> string_value(std::string_view text);

// The whole entry for `executable`: TryExec names it, Exec starts it with "--hidden".
Result<std::string> autostart_entry_text(const std::string& executable, const EntryLabels& labels = {});

// The Comment, Comment[locale] and Icon lines of `labels`, each ending in a line break (none
// for an empty field).
Result<std::string> label_lines(const EntryLabels& labels);

// Writes `bytes` whole into `path` (mode 0644, a temporary file renamed over it), making the
// missing folders above it.
Status replace_file(const std::string& path, std::string_view bytes);

}  // namespace ov
