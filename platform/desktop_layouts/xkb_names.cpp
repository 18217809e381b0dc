/*
 * Reads the rules' list line by line into two maps, one from layout to description and one from
 * layout and variant to description. description() looks up by key, while variant_named() goes the
 * other way by comparing the descriptions within one layout. A file that cannot be opened is
 * parsed as empty text, so both lookups then give none.
 */
#include "desktop_layouts/xkb_names.h"

#include <fstream>
#include <sstream>

namespace ov::desktop_layouts {

XkbNames XkbNames::load(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

XkbNames XkbNames::parse(const std::string& text) {
  XkbNames names;
  std::istringstream lines(text);
  std::string line, section;
  while (std::getline(lines, line)) {
    // "! variant" makes the section "variant"; lines of sections other than the two below are read
    // and dropped.
    if (line.starts_with("! ")) {
      section = line.substr(2);
      continue;
    }
    std::istringstream words(line);
    std::string name;
    if (!(words >> name))
      continue;
    std::string rest;
    // Skips the padding after the name but keeps the spaces within the description.
    std::getline(words >> std::ws, rest);
    if (section == "layout") {
      names.layouts_[name] = rest;
    } else if (section == "variant") {
      // "nodeadkeys      de: German (no dead keys)"
      const auto colon = rest.find(": ");
      // For "de: German (no dead keys)" the colon is at 2, so the layout is "de" and the
      // description starts at 4.
      if (colon != std::string::npos)
        names.variants_[{rest.substr(0, colon), name}] = rest.substr(colon + 2);
    }
  }
  return names;
}

std::optional<std::string> XkbNames::description(const std::string& layout, const std::string& variant) const {
  if (variant.empty()) {
    auto it = layouts_.find(layout);
    return it != layouts_.end() ? std::optional(it->second) : std::nullopt;
  }
  auto it = variants_.find({layout, variant});
  return it != variants_.end() ? std::optional(it->second) : std::nullopt;
}

std::optional<std::string> XkbNames::variant_named(const std::string& layout, const std::string& description) const {
  // Returns an empty string, not nullopt, so callers can tell the plain layout from an unknown
  // description.
  if (auto own = layouts_.find(layout); own != layouts_.end() && own->second == description)
    return std::string();
  // Keys sort by layout, then variant, so {"de", ""} comes before every "de" variant and the walk
  // ends at the next layout.
  for (auto it = variants_.lower_bound({layout, ""}); it != variants_.end() && it->first.first == layout; ++it) {
    if (it->second == description)
      return it->first.second;
  }
  return std::nullopt;
}

std::string xkb_id(const std::string& layout, const std::string& variant) {
  return variant.empty() ? layout : layout + "(" + variant + ")";
}

}  // namespace ov::desktop_layouts
