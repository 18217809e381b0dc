/*
 * Runs the pairing operations on the server's shared state, each under the state lock and on the
 * server's own clock where time matters. Most functions take the lock themselves, so a caller must
 * not hold it already. Finishing a pairing is the exception: it works under the caller's lock and
 * hands back a guard whose release ends the finishing phase.
 */
#include "server/pairing_ops.h"

#include "qr/pairing_link.h"

namespace ov {

void open_pairing_window(Server& server, bool only_if_not_limited) {
  auto state = server.lock_state();
  // Both flags are read under the lock that also covers the opening, so neither can change in
  // between.
  bool blocked = state->quitting || state->updating;
  state->pairing.open(server.now(), only_if_not_limited, blocked, server.pairing_sink());
}

void close_pairing_window(Server& server) {
  auto state = server.lock_state();
  state->pairing.close(server.now(), server.pairing_sink());
}

bool is_pairing_open(Server& server) {
  auto state = server.lock_state();
  return state->pairing.check_open(server.now(), server.pairing_sink());
}

std::pair<bool, std::uint64_t> pairing_seconds_left(Server& server) {
  auto state = server.lock_state();
  return state->pairing.seconds_left(server.now());
}

void answer_pending_sas(Server& server, std::uint64_t request_id, bool allow) {
  auto state = server.lock_state();
  state->pairing.answer_pending_sas(request_id, allow);
}

void PairingAttempt::release() {
  if (!server_)
    return;
  require_server_state_unlocked("a pairing attempt");
  // Moving the pointer out makes a second release return at the top.
  auto server = std::move(server_);
  auto state = server->lock_state();
  state->pairing.release_attempt(generation_, server->now(), server->pairing_sink());
}

void PairingGuard::release() {
  if (!server_)
    return;
  require_server_state_unlocked("a pairing guard");
  // Declared before the lock, this pointer is destroyed after it, so the server outlives the
  // unlocking.
  auto server = std::move(server_);
  auto state = server->lock_state();
  state->pairing.end_finishing(paired_, method_, server->pairing_sink());
}

// The guard must be released after the caller gives up `state`, because its release takes the lock
// again.
PairingGuard finish_pairing(LockedState& state, std::shared_ptr<Server> server,
                            std::string method) {
  state->pairing.finish(server->pairing_sink());
  return PairingGuard(std::move(server), std::move(method));
}

std::optional<std::string> pairing_link(Server& server, const std::vector<std::string>& addresses) {
  auto state = server.lock_state();
  Instant now = server.now();
  if (!state->pairing.check_open(now, server.pairing_sink()))
    return std::nullopt;
  PairingLinkData data;
  data.platform = server.config().platform;
  data.host_id = server.host_id();
  data.fingerprint = server.fingerprint();
  data.secret = state->pairing.secret;
  // The link carries wall-clock time: with 90 seconds left at Unix time 1000, it expires at 1090.
  // Using the same `now` as the open check keeps the two consistent.
  data.expiry = unix_now() + state->pairing.seconds_left(now).second;
  data.addresses = addresses;
  data.name = server.computer_name();
  return pairing_link_text(data);
}

}  // namespace ov
