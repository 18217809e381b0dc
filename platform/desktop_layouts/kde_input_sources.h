// KDE Plasma's keyboard layouts through KWin's keyboard service on the session bus:
// org.kde.keyboard /Layouts, interface org.kde.KeyboardLayouts (getLayoutsList, getLayout,
// setLayout, and the signals layoutChanged and layoutListChanged).
//
// The service names each layout by its short name ("de") and XKB's description ("German (no dead
// keys)"); the description gives back the variant (xkb_names.h), so that a layout becomes a
// keyboard input source with the X11 id ("de(nodeadkeys)"), the layout's language
// (x11/layout_languages.h) and the description as its name. Selecting one is setLayout with its
// place in the list.
//
// Threads: the calls run on the main thread, on the connection handed in. A watcher
// ("ov-kde-layouts", while someone watches) has a main context of its own for the signals.
#pragma once

#include "desktop_layouts/watch_thread.h"
#include "desktop_layouts/xkb_names.h"
#include "ports/input_sources.h"

typedef struct _GDBusConnection GDBusConnection;

namespace ov::desktop_layouts {

inline constexpr const char* kKdeKeyboardService = "org.kde.keyboard";

class KdeInputSources final : public InputSources {
 public:
  // Takes its own reference of `bus`, the session bus.
  explicit KdeInputSources(GDBusConnection* bus, XkbNames names = XkbNames::load());
  ~KdeInputSources() override;
  KdeInputSources(const KdeInputSources&) = delete;
  KdeInputSources& operator=(const KdeInputSources&) = delete;

  // Whether the keyboard service is on `bus` now.
  static bool available(GDBusConnection* bus);

  // none when the service does not answer.
  std::optional<std::vector<InputSource>> enabled_sources() override;
  std::optional<InputSource> current_keyboard_source() override;
  // true once the service reports the layout current.
  bool select(const InputSource& source) override;
  void watch_changes(std::function<void()> changed) override;

 private:
  std::optional<unsigned> current_index();

  GDBusConnection* bus_ = nullptr;
  XkbNames names_;
  WatchThread watcher_;
};

}  // namespace ov::desktop_layouts
