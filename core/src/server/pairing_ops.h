// The pairing window as the rest of the program drives it: each operation takes the server
// state lock itself, and the two guards take it when they are released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/server.h"

namespace ov {

void open_pairing_window(Server& server, bool only_if_not_limited);
void close_pairing_window(Server& server);
[[nodiscard]] bool is_pairing_open(Server& server);
[[nodiscard]] std::pair<bool, std::uint64_t> pairing_seconds_left(Server& server);
void answer_pending_sas(Server& server, std::uint64_t request_id, bool allow);

// A counted confirmation-code attempt; its release may end a window that reached its limit.
class PairingAttempt {
 public:
  PairingAttempt(std::shared_ptr<Server> server, std::uint64_t generation)
      : server_(std::move(server)), generation_(generation) {}
  PairingAttempt(PairingAttempt&& other) noexcept
      : server_(std::move(other.server_)), generation_(other.generation_) {}
  PairingAttempt& operator=(PairingAttempt&&) = delete;
  ~PairingAttempt() { release(); }

  // Takes the state lock: never call it, or drop the attempt, while holding that lock.
  void release();

 private:
  std::shared_ptr<Server> server_;
  std::uint64_t generation_;
};

// A finished pairing; its release publishes `PairingResult` "paired" (once the new phone's
// session runs) or "refused".
class PairingGuard {
 public:
  PairingGuard(std::shared_ptr<Server> server, std::string method)
      : server_(std::move(server)), method_(std::move(method)) {}
  PairingGuard(PairingGuard&& other) noexcept
      : server_(std::move(other.server_)),
        method_(std::move(other.method_)),
        paired_(other.paired_) {}
  PairingGuard& operator=(PairingGuard&&) = delete;
  ~PairingGuard() { release(); }

  void set_paired() { paired_ = true; }
  const std::string& method() const { return method_; }

  // Takes the state lock: never call it, or drop the guard, while holding that lock.
  void release();

 private:
  std::shared_ptr<Server> server_;
  std::string method_;
  bool paired_ = false;
};

// Commits a pairing; the caller holds the state lock.
[[nodiscard]] PairingGuard finish_pairing(LockedState& state, std::shared_ptr<Server> server,
                                          std::string method);

// The link of the open window's QR code, for the computer's "a.b.c.d:port" addresses; none
// while no window is open (an expired one is ended).
[[nodiscard]] std::optional<std::string> pairing_link(Server& server,
                                                      const std::vector<std::string>& addresses);

}  // namespace ov
