// The tray's pictures, drawn at build time by tools/pictures/draw_tray_pictures.py: the
// application picture's phone with its waves, faint while no saved phone has a session and
// solid while one has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::app {

struct TrayPicture {
  // The symbolic icon's name in the program's own icon theme folder, and its SVG text: panels
  // that recolour symbolic icons paint it in their own foreground colour.
  std::string_view symbolic_name;
  std::string_view symbolic_svg;
  // The plain icon's name and SVG text: the white mark on the application picture's tile,
  // which reads by itself on light and dark panels, for panels that draw an icon as it is.
  std::string_view plain_name;
  std::string_view plain_svg;
  // PNGs of the plain picture at several sizes, for panels that take only pixels.
  std::span<const std::span<const std::uint8_t>> pngs;
};

[[nodiscard]] TrayPicture tray_picture(bool connected);

}  // namespace ov::app
