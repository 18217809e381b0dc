/*
 * Runs a gamepad driver change as a guarded sequence: claim the busy flag, announce the change,
 * run the blocking step, record its outcome, release the flag and announce again. Installing and
 * removing share this path and differ only in their refusal key and stage names.
 */
#include "gamepad/gamepad_driver.h"

#include <exception>

namespace ov {
namespace {

struct Stages {
  std::string_view refusal_key;
  std::string_view started;  // empty: no event before the step
  std::string_view done;
  std::string_view failed;
};

Status run_driver_change(GamepadDriverEnv& env, const Stages& stages) {
  // One exchange decides which command runs; two never both reach the step.
  if (env.busy.exchange(true))
    return fail(env.translate(stages.refusal_key));
  const auto track = [&](std::string_view stage) {
    env.track("desktop_gamepad_driver", {{"stage", stage}});
  };
  env.emit_changed();
  if (!stages.started.empty())
    track(stages.started);
  Status result;
  // An exception becomes an ordinary failure here, so the failed stage is still recorded and the
  // flag below is still released.
  try {
    result = env.change();
  } catch (const std::exception& e) {
    result = fail(std::string("the driver step stopped: ") + e.what());
  } catch (...) {
    result = fail("the driver step stopped");
  }
  track(result ? stages.done : stages.failed);
  // Cleared before the second announcement, so a listener that reads the flag then finds it free.
  env.busy.store(false);
  env.emit_changed();
  return result;
}

}  // namespace

Status change_gamepad_driver() {
  return fail(std::string(kDriverIsForWindows));
}

Status install_gamepad_driver(GamepadDriverEnv& env) {
  return run_driver_change(env, {"error.driver.installing", "started", "installed", "failed"});
}

Status uninstall_gamepad_driver(GamepadDriverEnv& env) {
  return run_driver_change(env, {"error.driver.changing", "", "removed", "remove_failed"});
}

}  // namespace ov
