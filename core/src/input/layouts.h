// Keyboard layouts: the phone shows which layout the computer uses and can switch it, so that
// its keys produce what it shows. A layout is named by the first language code of a
// select-capable keyboard input source, exactly as the system gives it ("en", "zh-Hans").
//
// The input-source calls run on the main thread: called from another thread, each function
// hands its work to the main thread and waits, so a busy main thread delays the caller. None
// of them may be called while the server's state lock is held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_sources/input_sources.h"
#include "input_sources/main_thread.h"

namespace ov::input {

inline constexpr std::size_t kMaxLayoutCodeBytes = 63;

// The code of an input source, none when it is not a select-capable keyboard source with a
// language or its code is longer than 63 bytes.
std::optional<std::string> layout_language(const InputSource& source);

class KeyboardLayouts {
 public:
  KeyboardLayouts(InputSources& sources, MainThread& main) : sources_(sources), main_(main) {}

  // The distinct codes of the enabled sources, in the system's order.
  std::vector<std::string> list_layouts();
  // The code of the current keyboard source, none when there is none or it has no code.
  std::optional<std::string> current_layout();
  // Selects the first enabled source whose code equals `code` ignoring ASCII case; true when
  // the system selected it.
  bool select_layout(std::string_view code);

 private:
  InputSources& sources_;
  MainThread& main_;
};

// The layouts of this machine, over its input sources and main queue.
KeyboardLayouts& system_keyboard_layouts();

}  // namespace ov::input
