#include "server/update_hold.h"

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
  if (!guard.server_)
    return;
  auto state = guard.server_->lock_state();
  state->updating = false;
}

}  // namespace ov
