// Loading the Wayland parts of the input backend (wayland_input.h) from their module, a file
// beside the program that uses it.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "input_backend/input_backend.h"

namespace ov {

inline constexpr const char* kWaylandModuleFile = "orvanel-wayland-input.so";

// Loads `file`, which stays loaded; loading it again answers the same parts. Fails, with the path and the reason in
// the text, when it is missing, is no loadable module, lacks the entry, or was built for
// another interface.
Result<const WaylandInput*> load_wayland_module(const std::filesystem::path& file);

// The module beside the running program (kWaylandModuleFile in the folder of /proc/self/exe),
// loaded at the first call.
WaylandInputSource wayland_module_beside_program();

}  // namespace ov
