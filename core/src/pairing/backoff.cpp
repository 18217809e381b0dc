/*
 * Keeps one block per address, lengthened by each failure and dropped on request, with the time
 * supplied by the caller.
 */
#include "pairing/backoff.h"

#include <algorithm>

namespace ov {

std::optional<BackoffEntry> BackoffTable::entry(const asio::ip::address& address) const {
  auto it = entries_.find(address);
  if (it == entries_.end())
    return std::nullopt;
  return it->second;
}

bool BackoffTable::is_blocked(const asio::ip::address& address, Instant now) const {
  auto e = entry(address);
  return e && e->blocked_until > now;
}

void BackoffTable::record_failure(const asio::ip::address& address, Instant now) {
  // Pruning comes before the lookup below, so an address whose block ended 300 s ago finds no old
  // penalty to double.
  std::erase_if(entries_, [now](const auto& item) {
    return !(item.second.blocked_until + forget_after > now);
  });

  std::chrono::seconds penalty = first_penalty;
  if (auto it = entries_.find(address); it != entries_.end()) {
    // After 256 s, doubling gives 512 s, which is cut to 300 s.
    penalty = std::min(it->second.penalty * 2, max_penalty);
  }
  entries_[address] = BackoffEntry{now + penalty, penalty};

  // The entry just stored competes too.
  while (entries_.size() > max_entries) {
    auto earliest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
      return a.second.blocked_until < b.second.blocked_until;
    });
    entries_.erase(earliest);
  }
}

void BackoffTable::clear_failures(const asio::ip::address& address) {
  entries_.erase(address);
}

}  // namespace ov
