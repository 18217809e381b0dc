// Where the portal poster's input goes: the RemoteDesktop session, or a recorder in tests.
#pragma once

#include <cstdint>

namespace ov::portal {

class InputSink {
 public:
  virtual ~InputSink() = default;
  // evdev key codes; evdev button codes (BTN_LEFT 0x110); relative motion in pixels; discrete
  // wheel steps on axis 0 (vertical) or 1 (horizontal), positive down and right.
  virtual void key(std::int32_t evdev_code, bool down) = 0;
  virtual void button(std::int32_t button_code, bool down) = 0;
  virtual void motion(double dx, double dy) = 0;
  virtual void axis_discrete(std::uint32_t axis, std::int32_t steps) = 0;
};

}  // namespace ov::portal
