// The pairing window: while it is open, new phones may pair.
//
// This is the window's state machine alone. It lives inside the server's state and every
// operation runs under the server's lock; time comes in as an argument so that the 300-second
// window, the back-off and the attempt limits can be driven by a fake clock. What the pages and
// the shell must learn goes out through a `PairingSink` while the lock is held.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/ip/address.hpp>

#include "async/oneshot.h"
#include "pairing/backoff.h"

namespace ov {

inline constexpr std::chrono::seconds pairing_window_length{300};
inline constexpr std::uint32_t max_pairing_attempts = 10;
inline constexpr std::uint32_t max_attempts_per_address = 3;

using PairingSecret = std::array<std::uint8_t, 16>;

// The one confirmation code waiting for the user's answer.
struct PendingSas {
  std::uint64_t request_id = 0;
  OneshotSender<bool> answer;
};

// What a window change tells the rest of the program; the server turns these into its events.
struct PairingOpenedNote {};
struct PairingChangedNote {};
struct PairingResultNote {
  std::string result;                 // "paired", "refused", "expired", "limit", "closed"
  std::optional<std::string> method;  // "qr" or "code" for a finished pairing
};
struct SasWithdrawnNote {
  std::uint64_t request_id = 0;
};
using PairingNote =
    std::variant<PairingOpenedNote, PairingChangedNote, PairingResultNote, SasWithdrawnNote>;
using PairingSink = std::function<void(PairingNote)>;

struct PairingWindow {
  std::optional<Instant> deadline;
  PairingSecret secret{};
  std::uint64_t generation = 0;
  std::uint32_t attempts = 0;
  std::uint32_t attempts_in_flight = 0;
  std::map<asio::ip::address, std::uint32_t> address_attempts;
  BackoffTable backoff;
  std::uint64_t finishing = 0;
  bool closed_by_limit = false;
  std::optional<PendingSas> pending_sas;

  // Starts with a fresh secret and the window closed.
  PairingWindow();

  // Open while a deadline lies ahead; changes nothing.
  [[nodiscard]] bool is_open(Instant now) const { return deadline && *deadline > now; }

  // `blocked` is the server's updating or quitting flag.
  void open(Instant now, bool only_if_not_limited, bool blocked, const PairingSink& sink);
  void end(std::string_view reason, const PairingSink& sink);
  // Ends a present window: "closed" while it lies ahead, "expired" after its deadline.
  void close(Instant now, const PairingSink& sink);
  // Open while the deadline lies ahead; ends an expired window with "expired".
  [[nodiscard]] bool check_open(Instant now, const PairingSink& sink);
  // Whole seconds left, rounded down, while open.
  [[nodiscard]] std::pair<bool, std::uint64_t> seconds_left(Instant now) const;

  // Commits a pairing: ends the window without an event; the result is published when the
  // pairing's guard is released (`end_finishing`).
  void finish(const PairingSink& sink);
  void end_finishing(bool paired, std::string_view method, const PairingSink& sink);

  // Counts one confirmation-code attempt from `address`: "pairing_limit" or "rate_limited"
  // when refused.
  [[nodiscard]] std::optional<std::string> count_attempt(const asio::ip::address& address);
  void release_attempt(std::uint64_t attempt_generation, Instant now, const PairingSink& sink);

  void cancel_pending_sas(const PairingSink& sink);
  void answer_pending_sas(std::uint64_t request_id, bool allow);

 private:
  void reset_for_new_generation();
};

}  // namespace ov
