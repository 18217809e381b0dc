// The tray's pictures stored in the program: a cursor arrow, outlined while no saved phone has
// a session and filled while one has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::app {

struct TrayPicture {
  // The symbolic icon's name in the program's own icon theme folder, and its SVG text: panels
  // that draw themed icons paint it in their own foreground colour.
  std::string_view icon_name;
  std::string_view svg;
  // PNGs of the same arrow at several sizes, black inside a white halo, for panels that take
  // only pixels.
  std::span<const std::span<const std::uint8_t>> pngs;
};

[[nodiscard]] TrayPicture tray_picture(bool connected);

}  // namespace ov::app
