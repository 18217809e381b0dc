/*
 * Turns a desktop's title-bar layout text into two ordered button lists and back, and mirrors them
 * for right-to-left windows. Parsing splits at the first colon and passes each half through one
 * filter. Both passes share the list of names already taken, so the start side, read first, keeps
 * a repeated button.
 */
#include "shell/window_buttons.h"

#include <algorithm>

namespace ov::shell {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t");
  // For " close " first is 1 and last is 5, so five characters are kept.
  return text.substr(first, last - first + 1);
}

bool known(std::string_view name) {
  return name == "close" || name == "minimize" || name == "maximize";
}

void add_side(std::string_view side, std::vector<std::string>& out, std::vector<std::string>& seen) {
  while (!side.empty()) {
    const auto comma = side.find(',');
    const std::string_view name = trim(side.substr(0, comma));
    // The last entry must empty the text: npos + 1 wraps to 0 and would read the same entry for
    // ever.
    side = comma == std::string_view::npos ? std::string_view{} : side.substr(comma + 1);
    if (!known(name) || std::find(seen.begin(), seen.end(), name) != seen.end())
      continue;
    seen.emplace_back(name);
    out.emplace_back(name);
  }
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names)
    out += (out.empty() ? "" : ",") + name;
  return out;
}

}  // namespace

WindowButtons parse_decoration_layout(std::string_view layout) {
  WindowButtons buttons;
  std::vector<std::string> seen;
  const auto colon = layout.find(':');
  add_side(layout.substr(0, colon), buttons.start, seen);
  if (colon != std::string_view::npos)
    add_side(layout.substr(colon + 1), buttons.end, seen);
  return buttons;
}

std::string decoration_layout_text(const WindowButtons& buttons) {
  // The colon is written even beside an empty side: without it, ":close" would read back as a
  // start button.
  return join(buttons.start) + ":" + join(buttons.end);
}

WindowButtons physical_layout(const WindowButtons& buttons, bool right_to_left) {
  if (!right_to_left)
    return buttons;
  // Mirrored: the end's buttons go to the left in reverse order, the start's to the right.
  WindowButtons mirrored{buttons.end, buttons.start};
  std::reverse(mirrored.start.begin(), mirrored.start.end());
  std::reverse(mirrored.end.begin(), mirrored.end.end());
  return mirrored;
}

}  // namespace ov::shell
