// Where a window's own buttons (close, minimise, maximise) go, as the desktop sets it.
//
// GTK's "gtk-decoration-layout" names the buttons before and after a colon: those before it sit
// at the start of the title bar (the left in a left-to-right window), those after it at the end,
// in the order given, as "appmenu:minimize,maximize,close" (GNOME and most desktops, the buttons
// at the right) or "close,minimize,maximize:" (at the left). A window that reads right to left
// shows the same layout mirrored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ov::shell {

struct WindowButtons {
  // "close", "minimize", "maximize", each at most once, in the order the desktop gives them,
  // which is their order from left to right in a left-to-right window.
  std::vector<std::string> start;
  std::vector<std::string> end;
  friend bool operator==(const WindowButtons&, const WindowButtons&) = default;
};

// The buttons of a layout text; every other entry ("icon", "menu", "appmenu", "spacer", unknown
// names) and a repeated button are left out. Without a colon every button is at the start.
[[nodiscard]] WindowButtons parse_decoration_layout(std::string_view layout);

// The layout text of just these buttons ("close,minimize:maximize").
[[nodiscard]] std::string decoration_layout_text(const WindowButtons& buttons);

// As they sit in a window that reads right to left (`right_to_left`) or left to right: `start`
// is then the left side and `end` the right one, each from left to right.
[[nodiscard]] WindowButtons physical_layout(const WindowButtons& buttons, bool right_to_left);

}  // namespace ov::shell
