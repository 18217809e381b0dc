// The quit sequence: the link stops taking phones and says goodbye, the input thread releases
// what the phones held, the ended sessions' usage events are sent, then the loop exits with 0.
#pragma once

#include "main/app.h"

namespace ov::app {

// Hands run_quit_sequence to a thread of its own and returns at once.
void spawn_quit(AppHandle& handle);

// The steps in order; the last asks the shell's loop to exit with code 0. It waits at most
// twice the handle's quit_wait: once for the input drain together with the sessions' goodbye
// frames and the event bridge's catching up, then once for the telemetry flush.
void run_quit_sequence(AppHandle& handle);

}  // namespace ov::app
