/*
 * Arbitrates between installing an update, phone activity and quitting through flags in the server
 * state, which are read and written under its lock. begin_update sets the updating flag and hands
 * out a guard, and end_update takes that guard back and clears it.
 */
#include "server/update_hold.h"

#include <thread>

namespace ov {

bool update_hold_refused(const ServerState& state, Instant now) {
  const auto& pairing = state.pairing;
  return state.quitting || state.updating || !state.sessions.empty() || pairing.finishing > 0 ||
         pairing.pending_sas.has_value() || pairing.is_open(now);
}

bool would_refuse_update(Server& server) {
  auto state = server.lock_state();
  return update_hold_refused(*state, server.now());
}

// Check and set share one lock, so nothing can start in between. The inner scope releases the lock
// before `server` is moved from.
std::optional<UpdateGuard> begin_update(std::shared_ptr<Server> server) {
  {
    auto state = server->lock_state();
    if (update_hold_refused(*state, server->now()))
      return std::nullopt;
    state->updating = true;
  }
  return UpdateGuard(std::move(server));
}

void end_update(UpdateGuard guard) {
  // A moved-from guard holds no server, so there is nothing to release.
  if (!guard.server_)
    return;
  auto state = guard.server_->lock_state();
  state->updating = false;
}

bool begin_restart(Server& server) {
  auto state = server.lock_state();
  if (state->quitting)
    return false;
  state->restarting = true;
  return true;
}

// The lock is a temporary of the loop condition and is gone before the sleep, otherwise end_update
// could not clear the flag.
bool wait_for_update_to_end(Server& server, std::chrono::steady_clock::time_point deadline) {
  // As the wait for the sessions: the install signals nothing else when it ends.
  while (server.lock_state()->updating) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ov
