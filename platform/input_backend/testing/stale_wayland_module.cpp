// A Wayland input module as another build of the program would leave it: its entry knows
// another interface version and answers null for this build's.
namespace ov {
class WaylandInput;
}

extern "C" __attribute__((visibility("default"))) const ov::WaylandInput* orvanel_wayland_input(
    int /*interface_version*/) {
  return nullptr;
}
