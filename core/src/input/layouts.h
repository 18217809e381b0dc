// Keyboard layouts: the phone shows which layout the computer uses and can switch it, so that
// its keys produce what it shows. A layout is named by the first language code of a
// select-capable keyboard input source, exactly as the system gives it ("en", "zh-Hans").
//
// The input-source calls run on the main thread, whichever input sources the machine has. The
// main thread publishes the current layout and the list whenever the system says they changed
// (`publish`), and the link's sessions read what was published last. Selecting (the input
// thread) hands the choice to the main thread and returns at once: typing goes on in the layout
// in force until the main thread has switched it. A busy main thread never holds a phone.
// None of them may be called while the server's state lock is held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/input_sources.h"
#include "ports/main_thread.h"

namespace ov::input {

inline constexpr std::size_t kMaxLayoutCodeBytes = 63;

// The code of an input source, none when it is not a select-capable keyboard source with a
// language or its code is longer than 63 bytes.
std::optional<std::string> layout_language(const InputSource& source);

class KeyboardLayouts {
 public:
  KeyboardLayouts(InputSources& sources, MainThread& main) : sources_(sources), main_(main) {}
  // On the main thread, or once none of its selections can run any more.
  ~KeyboardLayouts();
  KeyboardLayouts(const KeyboardLayouts&) = delete;
  KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

  // The distinct codes of the enabled sources, in the system's order. Off the main thread:
  // as last published, never waiting; empty before the first publication.
  std::vector<std::string> list_layouts();
  // The code of the current keyboard source, none when there is none or it has no code. Off
  // the main thread: as last published, never waiting.
  std::optional<std::string> current_layout();
  // Selects the first enabled source whose code equals `code` ignoring ASCII case, and
  // publishes the outcome. On the main thread: true when the system selected it. Elsewhere:
  // hands the choice to the main thread without waiting; true when it was handed over.
  // Choices that pile up while the main thread is busy are one selection there, of the last.
  bool select_layout(std::string_view code);
  // Main thread: reads the sources and publishes the list and the current layout (its id
  // too, for the whole process: published_keyboard_source_id).
  void publish();

 private:
  struct Published {
    std::vector<std::string> codes;
    std::optional<std::string> current;
    std::string current_id;  // the current source's id, empty when there is none
  };
  // The choice handed to the main thread and not yet made there.
  struct Choice {
    std::mutex mutex;
    std::optional<std::string> code;  // none: nothing is waiting
    bool alive = true;                // false once the layouts are gone
  };
  Published read_sources();
  bool select_now(std::string_view code);

  InputSources& sources_;
  MainThread& main_;
  std::mutex mutex_;
  Published published_;  // under mutex_
  // Shared with the posted work, which may run after the layouts are gone.
  std::shared_ptr<Choice> choice_ = std::make_shared<Choice>();
};

// The layouts of this machine, over its input sources and main queue.
KeyboardLayouts& system_keyboard_layouts();

}  // namespace ov::input
