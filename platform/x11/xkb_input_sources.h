// The keyboard layouts of an X server through XKB: each configured layout is a group, in the
// order of the layout list (setxkbmap us,de); the current one is the locked group, and
// selecting one locks its group.
//
// A layout becomes an input source of the keyboard category whose id is the XKB layout with its
// variant ("de(nodeadkeys)"), whose name is the group's name ("German") and whose language is
// the layout's language (layout_languages.h).
//
// Threads: the connection belongs to the main thread, where the keyboard-layout calls run. A
// watcher ("ov-xkb-watch", while someone watches) has a connection of its own and tells of
// changes of the locked group, the keymap and the layout list.
#pragma once

#include <thread>

#include "ports/input_sources.h"
#include "x11/x11_connection.h"

namespace ov::x11 {

class XkbInputSources final : public InputSources {
 public:
  explicit XkbInputSources(Connection connection) : connection_(std::move(connection)) {}
  ~XkbInputSources() override;
  XkbInputSources(const XkbInputSources&) = delete;
  XkbInputSources& operator=(const XkbInputSources&) = delete;

  // none when the server names no layouts (its rules-names property is missing).
  std::optional<std::vector<InputSource>> enabled_sources() override;
  std::optional<InputSource> current_keyboard_source() override;
  // Locks the source's group; true once the server reports it locked.
  bool select(const InputSource& source) override;
  // Called on the watcher's thread. Nothing is watched when the watcher's connection does not
  // open or the server has no XKB.
  void watch_changes(std::function<void()> changed) override;

 private:
  void stop_watching();

  Connection connection_;
  std::thread watcher_;
  int wake_fd_ = -1;  // an eventfd: the watcher ends once it is readable
};

}  // namespace ov::x11
