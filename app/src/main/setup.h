// Setup: runs once on the main thread when the event loop is ready. Reads the settings files,
// makes the phone link's Server, starts every long-lived thread and task, builds the App
// record and shows the main window unless the program was started hidden.
#pragma once

#include "common/result.h"
#include "main/app.h"

namespace ov::app {

// The error ends start-up ("Failed to set up Orvanel: " and the error).
[[nodiscard]] Status setup(AppHandle& handle);

}  // namespace ov::app
