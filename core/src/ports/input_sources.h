// Keyboard input sources: which keyboard layouts the user enabled, which one is current, and
// switching to another one. The system's calls may only run on the main thread (see
// main_thread.h); this interface does not hop threads itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// The category of input sources that are keyboard layouts or input methods; other
// categories (palettes, handwriting) exist too.
inline constexpr const char* kKeyboardInputSourceCategory = "TISCategoryKeyboardInputSource";

struct InputSource {
  std::string id;        // the system's identifier, for example "com.apple.keylayout.US"
  std::string category;  // kKeyboardInputSourceCategory for keyboard layouts
  bool select_capable = false;
  std::vector<std::string> languages;  // the system's language codes, in its order
  std::string name;                    // what the system calls it ("German"), when it says
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

class InputSources {
 public:
  virtual ~InputSources() = default;
  // The enabled input sources in the system's order; none when the list cannot be made.
  virtual std::optional<std::vector<InputSource>> enabled_sources() = 0;
  // The current keyboard input source, none when there is none.
  virtual std::optional<InputSource> current_keyboard_source() = 0;
  // Makes the source current; true when the system reports success.
  virtual bool select(const InputSource& source) = 0;
  // From now on `changed` is called, on any thread and without a lock of the caller's, after
  // the list or the current source may have changed; nullptr stops the calls (a call in
  // progress finishes first). Sources that cannot tell never call it.
  virtual void watch_changes(std::function<void()> changed) { (void)changed; }
};

// An in-memory set of input sources for tests and for this machine.
class MemoryInputSources final : public InputSources {
 public:
  MemoryInputSources() = default;
  explicit MemoryInputSources(std::vector<InputSource> sources, std::size_t current = 0);

  std::optional<std::vector<InputSource>> enabled_sources() override;
  std::optional<InputSource> current_keyboard_source() override;
  bool select(const InputSource& source) override;
  void watch_changes(std::function<void()> changed) override;

  // Both tell the watcher, as the system tells of a change made elsewhere.
  void set_sources(std::vector<InputSource> sources);
  // none: no current keyboard source.
  void set_current(std::optional<std::size_t> index);
  // The list call fails while set.
  void set_list_fails(bool fails);
  // The select call reports failure while set.
  void set_select_fails(bool fails);
  // The ids of every selected source, oldest first.
  std::vector<std::string> selections() const;
  std::optional<std::size_t> current_index() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InputSource> sources_;
  std::optional<std::size_t> current_;
  bool list_fails_ = false;
  bool select_fails_ = false;
  std::vector<std::string> selections_;
  std::mutex watch_mutex_;  // held while the watcher is called
  std::function<void()> changed_;
  void tell_watcher();
};

// The input sources of this machine: the ones installed at start (the display backend's),
// else one US English keyboard layout, which is current.
InputSources& system_input_sources();
// The id of the current keyboard input source as the main thread last read it ("us",
// "de(nodeadkeys)"); empty before the first reading. Any thread, never waiting: the input
// thread types text with it.
std::string published_keyboard_source_id();
void publish_keyboard_source_id(std::string id);

// Installs the machine's input sources before any layout call; they must live until the
// process ends. nullptr goes back to the single US layout.
void install_system_input_sources(InputSources* sources);

}  // namespace ov
