// Filling the named placeholders of a text ("{name}", "{device}", ...).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ov::i18n {

// A parameter of a text: the placeholder's name without braces, and its value.
using Param = std::pair<std::string_view, std::string_view>;

// For each (name, value) in order, replaces every "{name}" in the text with value. Each
// parameter works on the result of the ones before it, so a value holding "{device}" is filled
// by a later "device" parameter; within one parameter the search moves past every inserted value,
// so a value that holds its own placeholder (a phone named "{name}") is inserted once and never
// searched again. Placeholders without a parameter stay as written.
[[nodiscard]] std::string fill_placeholders(std::string text, std::span<const Param> params);

}  // namespace ov::i18n
