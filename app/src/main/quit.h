// The quit sequence: the link stops taking phones and says goodbye, the input thread releases
// what the phones held, the ended sessions' usage events are sent, then the loop exits with 0.
#pragma once

#include "main/app.h"

namespace ov::app {

// Hands run_quit_sequence to a thread of its own and returns at once.
void spawn_quit(AppHandle& handle);

// The steps in order; the last asks the shell's loop to exit with code 0. Each wait lasts at
// most the handle's quit_wait: an update's install ending, the input drain together with the
// sessions' goodbye frames, then the telemetry flush. Does nothing once an update's restart
// has been decided (the restart ends the process).
void run_quit_sequence(AppHandle& handle);

}  // namespace ov::app
