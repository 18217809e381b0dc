// GNOME's keyboard layouts (input sources) through its settings: org.gnome.desktop.input-sources
// `sources` is the list the person set up, in order ([('xkb', 'de+nodeadkeys'), ('ibus', 'anthy')]),
// and `mru-sources` the same sources, most recently used first: GNOME Shell writes it whenever
// the current source changes, so its first entry is the current one.
//
// An XKB source becomes a keyboard input source with the X11 id ("de(nodeadkeys)"), the
// layout's language (x11/layout_languages.h) and XKB's description as its name; an input method
// ("ibus:anthy") has no language.
//
// Selecting is not possible: GNOME Shell reads `mru-sources` only when it starts and takes no
// choice of source from another program (since GNOME 41 it offers no call for it), so select()
// reports failure and changes nothing.
//
// Threads: the calls run on the main thread. A watcher ("ov-gnome-layouts", while someone
// watches) has a main context and a settings object of its own and tells of changes of either key.
#pragma once

#include "desktop_layouts/watch_thread.h"
#include "desktop_layouts/xkb_names.h"
#include "ports/input_sources.h"

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace ov::desktop_layouts {

inline constexpr const char* kGnomeInputSourcesSchema = "org.gnome.desktop.input-sources";

class GnomeInputSources final : public InputSources {
 public:
  // `backend` null: the process's settings (dconf on a desktop); tests hand in their own.
  explicit GnomeInputSources(GSettingsBackend* backend = nullptr, XkbNames names = XkbNames::load());
  ~GnomeInputSources() override;
  GnomeInputSources(const GnomeInputSources&) = delete;
  GnomeInputSources& operator=(const GnomeInputSources&) = delete;

  // Whether this machine has GNOME's input-source settings (gsettings-desktop-schemas).
  static bool available();

  std::optional<std::vector<InputSource>> enabled_sources() override;
  std::optional<InputSource> current_keyboard_source() override;
  bool select(const InputSource& source) override;
  void watch_changes(std::function<void()> changed) override;

 private:
  GSettingsBackend* backend_ = nullptr;
  GSettings* settings_ = nullptr;
  XkbNames names_;
  WatchThread watcher_;  // last: it stops before the settings go
};

}  // namespace ov::desktop_layouts
