// The two gamepad-driver page commands. The game-controller driver exists for Windows only, so
// the driver step here always fails; the commands keep their frame all the same: one driver
// change at a time, the pages told before and after, a usage event for every outcome.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ov {

inline constexpr std::string_view kDriverIsForWindows = "The gamepad driver is for Windows.";

// The blocking driver step of both commands: always the error above on this system.
[[nodiscard]] Status change_gamepad_driver();

struct GamepadDriverEnv {
  std::atomic<bool>& busy;            // the program's gamepad-driver busy flag
  std::function<void()> emit_changed;  // the page event "changed"
  // Queues a usage event (the program's `track_event`).
  std::function<void(std::string_view event, nlohmann::json properties)> track;
  // The error key's text in the current language.
  std::function<std::string(std::string_view key)> translate;
  // The blocking step; the program may run it on a worker thread inside this function.
  std::function<Status()> change = &change_gamepad_driver;
};

// `install_gamepad_driver` and `uninstall_gamepad_driver`: success (the page gets null) or the
// error text the page shows unchanged. While another change runs: the translated
// "error.driver.installing" (install) or "error.driver.changing" (removal), with no event.
[[nodiscard]] Status install_gamepad_driver(GamepadDriverEnv& env);
[[nodiscard]] Status uninstall_gamepad_driver(GamepadDriverEnv& env);

}  // namespace ov
