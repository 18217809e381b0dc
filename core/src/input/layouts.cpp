/*
 * Reduces input sources to language codes and carries out layout switches. On the main thread a
 * query re-reads the sources before answering; on other threads it returns the copy kept under
 * `mutex_`. A selection made elsewhere is left in the shared `choice_` slot for one posted task,
 * which selects and then publishes the outcome.
 */
#include "input/layouts.h"

#include <algorithm>

namespace ov::input {

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_code(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

std::optional<std::string> layout_language(const InputSource& source) {
  if (source.category != kKeyboardInputSourceCategory || !source.select_capable ||
      source.languages.empty()) {
    return std::nullopt;
  }
  const std::string& code = source.languages.front();
  if (code.size() > kMaxLayoutCodeBytes)
    return std::nullopt;
  return code;
}

KeyboardLayouts::Published KeyboardLayouts::read_sources() {
  Published now;
  if (const auto sources = sources_.enabled_sources()) {
    for (const InputSource& s : *sources) {
      auto code = layout_language(s);
      if (code && std::find(now.codes.begin(), now.codes.end(), *code) == now.codes.end())
        now.codes.push_back(std::move(*code));
    }
  }
  if (const auto current = sources_.current_keyboard_source()) {
    now.current = layout_language(*current);
    now.current_id = current->id;
  }
  return now;
}

void KeyboardLayouts::publish() {
  // The sources are read before the lock is taken, so readers on other threads never wait for the
  // system calls.
  Published now = read_sources();
  publish_keyboard_source_id(now.current_id);
  std::lock_guard lock(mutex_);
  published_ = std::move(now);
}

std::vector<std::string> KeyboardLayouts::list_layouts() {
  if (main_.is_main_thread())
    publish();
  std::lock_guard lock(mutex_);
  return published_.codes;
}

std::optional<std::string> KeyboardLayouts::current_layout() {
  if (main_.is_main_thread())
    publish();
  std::lock_guard lock(mutex_);
  return published_.current;
}

KeyboardLayouts::~KeyboardLayouts() {
  // The task drops this lock before it selects, so the lock alone does not hold off destruction
  // during a selection.
  std::lock_guard lock(choice_->mutex);
  choice_->alive = false;
}

bool KeyboardLayouts::select_now(std::string_view code) {
  bool selected = false;
  if (const auto sources = sources_.enabled_sources()) {
    for (const InputSource& s : *sources) {
      const auto c = layout_language(s);
      if (c && same_code(*c, code)) {
        selected = sources_.select(s);
        break;
      }
    }
  }
  // Runs even when nothing matched or the selection failed, so the published copy follows the
  // system's state.
  publish();
  return selected;
}

bool KeyboardLayouts::select_layout(std::string_view code) {
  if (main_.is_main_thread())
    return select_now(code);
  {
    std::lock_guard lock(choice_->mutex);
    // With "ru" still waiting, a call with "en" overwrites it and posts nothing; the one task
    // selects "en".
    const bool queued = choice_->code.has_value();
    choice_->code = std::string(code);
    if (queued)
      return true;  // the work already on its way makes the newest choice
  }
  // The task holds its own reference to the slot and uses `this` only after seeing `alive` true.
  const bool posted = main_.post([this, choice = choice_] {
    std::optional<std::string> newest;
    {
      std::lock_guard lock(choice->mutex);
      if (!choice->alive)
        return;
      // Emptying the slot under the lock makes the next choice post a task of its own.
      newest.swap(choice->code);
    }
    if (newest)
      (void)select_now(*newest);
  });
  if (!posted) {
    std::lock_guard lock(choice_->mutex);
    // A code left here would make later calls report success with no task on its way.
    choice_->code.reset();
  }
  return posted;
}

KeyboardLayouts& system_keyboard_layouts() {
  static KeyboardLayouts layouts(system_input_sources(), main_queue());
  return layouts;
}

}  // namespace ov::input
