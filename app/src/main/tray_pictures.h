// The tray's two pictures stored in the program: 44 x 44 RGBA PNGs, black on transparent, shown
// as template pictures (drawn in the panel's foreground colour).
#pragma once

#include <cstdint>
#include <span>

namespace ov::app {

// The outline of a cursor arrow: no saved phone has a session.
std::span<const std::uint8_t> tray_idle_png();
// The same arrow, filled: at least one saved phone has a session.
std::span<const std::uint8_t> tray_connected_png();

}  // namespace ov::app
