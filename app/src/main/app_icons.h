// The program's own icons (icons/), packed into the program at build time by
// tools/pictures/embed_files.py: PNGs named by their size in pixels ("32", "128", ...).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::app {

struct PackedFile {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

[[nodiscard]] std::span<const PackedFile> app_icons();

}  // namespace ov::app
