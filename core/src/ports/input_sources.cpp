/*
 * Keeps input sources in memory under one lock and their watcher under a second one, and routes
 * the process-wide calls to the installed object or a built-in fallback. A change is made under
 * mutex_, which is released before the watcher is called, so the watcher can read the new state
 * back. The published source id is a separate string with its own lock, so reading it asks no
 * input source.
 */
#include "ports/input_sources.h"

#include <algorithm>
#include <utility>

namespace ov {

MemoryInputSources::MemoryInputSources(std::vector<InputSource> sources, std::size_t current)
    : sources_(std::move(sources)) {
  // An empty list, or an index past its end, leaves no current source.
  if (current < sources_.size())
    current_ = current;
}

std::optional<std::vector<InputSource>> MemoryInputSources::enabled_sources() {
  std::lock_guard lock(mutex_);
  if (list_fails_)
    return std::nullopt;
  return sources_;
}

std::optional<InputSource> MemoryInputSources::current_keyboard_source() {
  std::lock_guard lock(mutex_);
  // set_current stores its index unchecked, so the range is tested here before the list is read.
  if (!current_ || *current_ >= sources_.size())
    return std::nullopt;
  return sources_[*current_];
}

bool MemoryInputSources::select(const InputSource& source) {
  {
    std::lock_guard lock(mutex_);
    if (select_fails_)
      return false;
    // Equality covers each field, so a source with a known id but another name is not found and
    // nothing changes.
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end())
      return false;
    current_ = static_cast<std::size_t>(it - sources_.begin());
    selections_.push_back(source.id);
  }
  tell_watcher();
  return true;
}

void MemoryInputSources::watch_changes(std::function<void()> changed) {
  std::lock_guard lock(watch_mutex_);
  changed_ = std::move(changed);
}

void MemoryInputSources::tell_watcher() {
  // Held through the call, so replacing the watcher waits for a call in progress. The mutex is not
  // recursive: the watcher must not call select, set_sources, set_current or watch_changes on this
  // object.
  std::lock_guard lock(watch_mutex_);
  if (changed_)
    changed_();
}

void MemoryInputSources::set_sources(std::vector<InputSource> sources) {
  {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
    // The position is kept, not the source: with index 1, going from {A, B} to {C, D} makes D
    // current, while a list of one leaves none.
    if (current_ && *current_ >= sources_.size())
      current_.reset();
  }
  tell_watcher();
}

void MemoryInputSources::set_current(std::optional<std::size_t> index) {
  {
    std::lock_guard lock(mutex_);
    current_ = index;
  }
  tell_watcher();
}

void MemoryInputSources::set_list_fails(bool fails) {
  std::lock_guard lock(mutex_);
  list_fails_ = fails;
}

void MemoryInputSources::set_select_fails(bool fails) {
  std::lock_guard lock(mutex_);
  select_fails_ = fails;
}

std::vector<std::string> MemoryInputSources::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

std::optional<std::size_t> MemoryInputSources::current_index() const {
  std::lock_guard lock(mutex_);
  return current_;
}

namespace {

class InstalledSources final : public InputSources {
 public:
  std::optional<std::vector<InputSource>> enabled_sources() override {
    return target().enabled_sources();
  }
  std::optional<InputSource> current_keyboard_source() override {
    return target().current_keyboard_source();
  }
  bool select(const InputSource& source) override { return target().select(source); }
  void watch_changes(std::function<void()> changed) override {
    target().watch_changes(std::move(changed));
  }
  void install(InputSources* s) { installed_.store(s); }

 private:
  // Looked up anew on each call, so an install takes effect from the next one; a watcher stays
  // with the target it was registered on.
  InputSources& target() {
    InputSources* s = installed_.load();
    return s != nullptr ? *s : fallback_;
  }
  std::atomic<InputSources*> installed_{nullptr};
  MemoryInputSources fallback_{
      {InputSource{"com.apple.keylayout.US", kKeyboardInputSourceCategory, true, {"en"}, "U.S."}},
      0};
};

InstalledSources& installed() {
  // Never destroyed: threads the program never joins (the input thread) may still ask it while
  // the process's statics are destroyed at exit.
  static auto* sources = new InstalledSources;
  return *sources;
}

}  // namespace

InputSources& system_input_sources() {
  return installed();
}

void install_system_input_sources(InputSources* sources) {
  installed().install(sources);
}

namespace {

struct PublishedSourceId {
  std::mutex mutex;
  std::string id;
};

PublishedSourceId& published_source_id() {
  static auto* published = new PublishedSourceId;  // never destroyed, as above
  return *published;
}

}  // namespace

std::string published_keyboard_source_id() {
  auto& p = published_source_id();
  std::lock_guard lock(p.mutex);
  return p.id;
}

void publish_keyboard_source_id(std::string id) {
  auto& p = published_source_id();
  std::lock_guard lock(p.mutex);
  p.id = std::move(id);
}

}  // namespace ov
