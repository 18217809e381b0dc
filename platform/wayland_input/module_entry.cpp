// The module the link host loads in a Wayland session (input_backend/wayland_module.h): the
// Wayland parts of the input backend and, through them, GLib. Its only exported symbol is the
// entry (the version script keeps everything else inside), so the copies of the static
// libraries it holds never stand in for the program's.
#include "input_backend/wayland_input.h"
#include "wayland_input/linked_wayland_input.h"

extern "C" __attribute__((visibility("default"))) const ov::WaylandInput* orvanel_wayland_input(
    int interface_version) {
  if (interface_version != ov::kWaylandInputInterface)
    return nullptr;
  return &ov::desktop_wayland_input();
}
