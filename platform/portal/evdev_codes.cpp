/*
 * Translates desktop names, keys, mouse buttons, media keys and wheel steps into the portal's
 * terms. The functions are independent and keep no state; keys and media keys without a
 * counterpart give no value, while buttons always give one.
 */
#include "portal/evdev_codes.h"

#include <linux/input-event-codes.h>

#include <limits>

#include "x11/key_positions.h"

namespace ov::portal {

// KDE wins wherever it stands in the list; GNOME is only remembered while the rest is read. Names
// must match exactly, including case.
Desktop desktop_from(std::string_view current_desktop) {
  Desktop found = Desktop::other;
  while (!current_desktop.empty()) {
    const auto colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    if (name == "KDE")
      return Desktop::kde;
    if (name == "GNOME")
      found = Desktop::gnome;
    // Needed to end the loop: npos + 1 wraps to 0, so the prefix removal would drop nothing.
    if (colon == std::string_view::npos)
      break;
    current_desktop.remove_prefix(colon + 1);
  }
  return found;
}

std::optional<std::int32_t> evdev_key_code(std::uint16_t key_code) {
  // The X key codes of the key positions are the evdev codes plus 8.
  if (auto x = x11::x_key_code(key_code))
    return static_cast<std::int32_t>(*x) - 8;
  return std::nullopt;
}

std::int32_t evdev_button(std::uint32_t button) {
  switch (button) {
    case 1:
      return BTN_RIGHT;
    case 2:
      return BTN_MIDDLE;
    // Button 0 and any unknown number become the left button.
    default:
      return BTN_LEFT;
  }
}

std::optional<std::int32_t> evdev_media_key(std::int64_t key_type) {
  switch (key_type) {
    case 0:
      return KEY_VOLUMEUP;
    case 1:
      return KEY_VOLUMEDOWN;
    case 2:
      return KEY_BRIGHTNESSUP;
    case 3:
      return KEY_BRIGHTNESSDOWN;
    case 7:
      return KEY_MUTE;
    case 16:
      return KEY_PLAYPAUSE;
    case 17:
      return KEY_NEXTSONG;
    case 18:
      return KEY_PREVIOUSSONG;
    case 19:
      return KEY_FASTFORWARD;
    case 20:
      return KEY_REWIND;
    default:
      return std::nullopt;
  }
}

AxisSteps axis_steps(std::int32_t wheel1, std::int32_t wheel2) {
  // Negating the smallest 32-bit value would overflow, so it becomes the largest; 3 lines up
  // become -3 steps.
  auto negate = [](std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                         : -v;
  };
  return AxisSteps{negate(wheel1), negate(wheel2)};
}

}  // namespace ov::portal
