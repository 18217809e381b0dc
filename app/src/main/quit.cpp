#include "main/quit.h"

#include <thread>

#include "server/session_registry.h"
#include "server/update_hold.h"

namespace ov::app {

void spawn_quit(AppHandle& handle) {
  handle.spawn_blocking([&handle] { run_quit_sequence(handle); });
}

void run_quit_sequence(AppHandle& handle) {
  App* app = handle.app();
  if (app == nullptr) {
    handle.shell().request_exit(0);
    return;
  }
  Server& server = *app->server;
  const auto wait = handle.options().quit_wait;

  // An update's restart already decided ends the process in its own way.
  if (!quit_sessions(server))
    return;
  // An install under way stops at its next look and removes what it unpacked (or finishes
  // its swap); the process ends after that, within the bound.
  (void)wait_for_update_to_end(server, Clock::now() + wait);

  // The input drain. The session tasks write their goodbye frames and close their streams
  // meanwhile; the exit waits for them within the same time so that phones get the goodbye.
  const auto drain_until = Clock::now() + wait;
  auto [reply, answer] = make_oneshot<Unit>();
  if (server.input().send_flush(std::move(reply)))
    (void)answer.wait_until(drain_until);
  wait_for_sessions_to_end(server, drain_until);
  // The sessions' starts and ends become usage events on the bridge, which may still be
  // behind what the server published: without this the flush below goes out without them. It
  // shares the drain's time, so that a quit waits at most twice.
  (void)app->bridge.wait_until_passed(server.events_published(), drain_until);

  for (const auto& phone_id : open_session_ids(*app->telemetry))
    track_session_end(*app->telemetry, phone_id, "quit");
  (void)flush_telemetry(*app->telemetry, wait);

  handle.shell().request_exit(0);
}

}  // namespace ov::app
