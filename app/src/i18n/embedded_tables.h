// The string tables as stored in the program: the bytes of ui/i18n/<code>.json, embedded at
// build time (embed_tables.cmake writes the definition).
#pragma once

#include <span>
#include <string_view>

namespace ov::i18n {

struct EmbeddedTable {
  std::string_view code;
  std::string_view json;  // empty when the build found no file for this language
};

// One entry per language, in the order of the language table.
std::span<const EmbeddedTable> embedded_tables();

}  // namespace ov::i18n
