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

std::vector<std::string> KeyboardLayouts::list_layouts() {
  auto result = run_on_main(main_, [&] {
    std::vector<std::string> codes;
    const auto sources = sources_.enabled_sources();
    if (!sources)
      return codes;
    for (const InputSource& s : *sources) {
      auto code = layout_language(s);
      if (code && std::find(codes.begin(), codes.end(), *code) == codes.end()) {
        codes.push_back(std::move(*code));
      }
    }
    return codes;
  });
  return result.value_or(std::vector<std::string>{});
}

std::optional<std::string> KeyboardLayouts::current_layout() {
  auto result = run_on_main(main_, [&]() -> std::optional<std::string> {
    const auto current = sources_.current_keyboard_source();
    if (!current)
      return std::nullopt;
    return layout_language(*current);
  });
  return result.value_or(std::nullopt);
}

bool KeyboardLayouts::select_layout(std::string_view code) {
  const std::string wanted(code);  // the work may run on another thread
  auto result = run_on_main(main_, [&] {
    const auto sources = sources_.enabled_sources();
    if (!sources)
      return false;
    for (const InputSource& s : *sources) {
      const auto c = layout_language(s);
      if (c && same_code(*c, wanted))
        return sources_.select(s);
    }
    return false;
  });
  return result.value_or(false);
}

KeyboardLayouts& system_keyboard_layouts() {
  static KeyboardLayouts layouts(system_input_sources(), main_queue());
  return layouts;
}

}  // namespace ov::input
