// What the program's events become at the RemoteDesktop portal, which speaks Linux input
// codes (linux/input-event-codes.h): key codes at the same position, button codes, media keys
// and the wheel steps of each desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::portal {

// The desktops whose input methods differ in what they take (portal_event_poster.h).
enum class Desktop { gnome, kde, other };

// From XDG_CURRENT_DESKTOP, a colon-separated list ("ubuntu:GNOME", "KDE").
Desktop desktop_from(std::string_view current_desktop);

// The evdev key code at the position of a virtual key code; none for one that is not posted.
std::optional<std::int32_t> evdev_key_code(std::uint16_t key_code);

// The evdev button code of a mouse event's button number (0 left, 1 right, 2 middle).
std::int32_t evdev_button(std::uint32_t button);

// The evdev key of a media key type of the system-defined event (volume, brightness,
// playback); none for a type that is not posted.
std::optional<std::int32_t> evdev_media_key(std::int64_t key_type);

// Scroll lines as the portal's discrete axis steps. Lines come with positive wheel1 up and
// positive wheel2 left; the portal's discrete steps are positive down and right on GNOME and
// KDE alike (KDE's portal turns round the vertical sign of the continuous NotifyPointerAxis
// only, which is not used here).
struct AxisSteps {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  friend bool operator==(const AxisSteps&, const AxisSteps&) = default;
};
AxisSteps axis_steps(std::int32_t wheel1, std::int32_t wheel2);

inline constexpr std::int32_t kKeyLeftShift = 42;
inline constexpr std::int32_t kKeyLeftCtrl = 29;
inline constexpr std::int32_t kKeySpace = 57;

}  // namespace ov::portal
