// The update hold: an update is installed only while no phone is connected and no pairing is
// under way, and while the hold is held no session may start and the pairing window stays shut.
//
// The hold ends only by `end_update`. A successful install restarts the process with the hold
// still taken, so nothing may clear it on the way out: the guard has no releasing destructor.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "server/server.h"

namespace ov {

class UpdateGuard {
 public:
  UpdateGuard(UpdateGuard&&) noexcept = default;
  UpdateGuard& operator=(UpdateGuard&&) noexcept = default;
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;

 private:
  friend std::optional<UpdateGuard> begin_update(std::shared_ptr<Server> server);
  friend void end_update(UpdateGuard guard);
  explicit UpdateGuard(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  std::shared_ptr<Server> server_;
};

// The one rule for refusing the hold: quitting, already updating, any session registered (also
// one being set up), a pairing finishing, a confirmation pending, or a pairing deadline ahead.
// The caller holds the state lock.
[[nodiscard]] bool update_hold_refused(const ServerState& state, Instant now);

// Whether `begin_update` would be refused now; changes nothing.
[[nodiscard]] bool would_refuse_update(Server& server);

// Takes the hold (sets updating), or none when it is refused.
[[nodiscard]] std::optional<UpdateGuard> begin_update(std::shared_ptr<Server> server);

// Releases the hold (clears updating). Takes the state lock.
void end_update(UpdateGuard guard);

// Decides, once and under the state lock, between an installed update's restart and a quit:
// true (the restart wins, and a quit that begins later does nothing) unless a quit has begun,
// in which case the quit ends the process and the caller does not restart.
[[nodiscard]] bool begin_restart(Server& server);

// Waits until no update hold is taken (an install has ended), at most until `deadline`; true
// when none is.
bool wait_for_update_to_end(Server& server, std::chrono::steady_clock::time_point deadline);

}  // namespace ov
