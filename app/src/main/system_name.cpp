/*
 * Finds a name for this computer by going through sources until one gives usable text. The
 * machine-info file comes before gethostname, and both pass the same check for valid UTF-8 and
 * blank text. choose_system_name takes such a result and falls back to the environment and then to
 * a fixed text, so it returns a string in every case.
 */
#include "main/system_name.h"

#include <unistd.h>

#include <fstream>

#include "telemetry/text.h"

namespace ov::app {
namespace {

std::optional<std::string> non_blank(std::string_view text) {
  if (!valid_utf8(text))
    return std::nullopt;
  auto trimmed = trim_unicode_space(text);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

// The value of a shell-style assignment: quotes removed, backslash escapes inside double
// quotes and outside quotes taken literally.
std::string unquote(std::string_view raw) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // This test comes before the backslash one because a backslash is an ordinary character inside
    // single quotes: 'a\b' keeps it, while "a\"b" gives a"b.
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      // A backslash that ends the text has nothing to escape and is kept by a later branch.
      out += raw[++i];
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  for (std::string line; std::getline(in, line);) {
    // The key must start the line, so an indented or commented-out assignment is skipped. The
    // first match decides, even when its value is blank.
    if (line.rfind(key, 0) == 0)
      return non_blank(unquote(std::string_view(line).substr(key.size())));
  }
  return std::nullopt;
}

std::optional<std::string> system_computer_name() {
  if (auto pretty = read_pretty_hostname())
    return pretty;
  // gethostname is offered one byte less than the buffer, so the zeroed last byte still ends a
  // name that was cut short.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0)
    return non_blank(buffer);
  return std::nullopt;
}

std::string choose_system_name(
    const std::optional<std::string>& system_name,
    const std::function<std::optional<std::string>(const char*)>& env) {
  if (system_name) {
    if (auto name = non_blank(*system_name))
      return *name;
  }
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto value = env(variable); value && valid_utf8(*value))
      return *value;
  }
  return "This PC";
}

}  // namespace ov::app
