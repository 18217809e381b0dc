// The names XKB gives its layouts and variants ("German", "German (no dead keys)"), from the
// rules' list (/usr/share/X11/xkb/rules/evdev.lst), and the way back from such a name to the
// variant. Desktops that name a layout by its description (KDE) need the way back to give the
// layout its X11 id ("de(nodeadkeys)").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ov::desktop_layouts {

class XkbNames {
 public:
  // Reads the list at `path`; an unreadable list names nothing.
  static XkbNames load(const std::string& path = "/usr/share/X11/xkb/rules/evdev.lst");
  // Parses the list's text ("! layout" and "! variant" sections).
  static XkbNames parse(const std::string& text);

  // The description of a layout, or of its variant when `variant` is not empty; none when the
  // list does not know it.
  std::optional<std::string> description(const std::string& layout, const std::string& variant = {}) const;
  // The variant of `layout` that `description` describes: "" for the layout itself, none when
  // neither does.
  std::optional<std::string> variant_named(const std::string& layout, const std::string& description) const;

 private:
  std::map<std::string, std::string> layouts_;
  std::map<std::pair<std::string, std::string>, std::string> variants_;
};

// The X11 id of a layout with its variant: "de", "de(nodeadkeys)".
std::string xkb_id(const std::string& layout, const std::string& variant);

}  // namespace ov::desktop_layouts
