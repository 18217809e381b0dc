#include "input_backend/wayland_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "input_backend/wayland_input.h"

namespace ov {

Result<const WaylandInput*> load_wayland_module(const std::filesystem::path& file) {
  const std::string shown = "the Wayland input module " + file.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail(shown + " is missing");
  // Its own symbols stay its own (RTLD_LOCAL); everything is bound now, so that a module that
  // does not fit fails here rather than at its first call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(shown + " cannot be loaded: " + (why != nullptr ? why : "unknown reason"));
  }
  auto entry = reinterpret_cast<WaylandInputEntry>(dlsym(handle, kWaylandInputEntry));
  if (entry == nullptr) {
    dlclose(handle);
    return fail(shown + " has no entry " + kWaylandInputEntry);
  }
  const WaylandInput* input = entry(kWaylandInputInterface);
  if (input == nullptr) {
    dlclose(handle);
    return fail(shown + " was built for another version of this program");
  }
  // Never closed: what it makes lives until the process ends.
  return input;
}

WaylandInputSource wayland_module_beside_program() {
  return []() -> Result<const WaylandInput*> {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
      return fail("the Wayland input module cannot be found: the program's own path is unknown (" +
                  ec.message() + ")");
    return load_wayland_module(program.parent_path() / kWaylandModuleFile);
  };
}

}  // namespace ov
