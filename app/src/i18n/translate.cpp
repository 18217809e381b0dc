/*
 * Replaces "{name}" markers in a text, one parameter after another, each pass working on the
 * result of the one before.
 */
#include "i18n/translate.h"

namespace ov::i18n {

std::string fill_placeholders(std::string text, std::span<const Param> params) {
  for (const auto& [name, value] : params) {
    const std::string placeholder = "{" + std::string(name) + "}";
    std::size_t from = 0;
    while ((from = text.find(placeholder, from)) != std::string::npos) {
      text.replace(from, placeholder.size(), value);
      // Resuming behind the inserted value keeps a value that contains its own placeholder from
      // matching again.
      from += value.size();
    }
  }
  return text;
}

}  // namespace ov::i18n
