// Back-off of addresses that keep failing their proofs.
//
// Every wrong proof blocks its address for twice as long as the previous one (1 s up to 300 s),
// and an address that stays quiet for 300 s after its block ended starts again at 1 s. The
// table is bounded so that a flood of addresses cannot grow it without limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include <asio/ip/address.hpp>

namespace ov {

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;

struct BackoffEntry {
  Instant blocked_until{};
  std::chrono::seconds penalty{0};
};

class BackoffTable {
 public:
  static constexpr std::chrono::seconds first_penalty{1};
  static constexpr std::chrono::seconds max_penalty{300};
  static constexpr std::chrono::seconds forget_after{300};
  static constexpr std::size_t max_entries = 1024;

  [[nodiscard]] std::optional<BackoffEntry> entry(const asio::ip::address& address) const;

  // True when the address is inside its block at `now`.
  [[nodiscard]] bool is_blocked(const asio::ip::address& address, Instant now) const;

  void record_failure(const asio::ip::address& address, Instant now);
  void clear_failures(const asio::ip::address& address);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::map<asio::ip::address, BackoffEntry> entries_;
};

}  // namespace ov
