// Connection admission: every accepted TCP connection is pending until its handshake ends.
//
// Unauthenticated connections are limited to 2 per address and 8 in all; beyond that the
// oldest is evicted (closed without a frame). A connection whose hello named a saved phone is
// "claimed" and neither counts nor can be evicted, so a flood of strangers cannot keep a
// paired phone out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "async/oneshot.h"
#include "server/server.h"

namespace ov {

inline constexpr std::size_t max_unclaimed_per_address = 2;
inline constexpr std::size_t max_unclaimed = 8;

struct Registration {
  std::uint64_t key = 0;
  OneshotReceiver<Unit> evicted;
};

// Registers an accepted connection, evicting older unclaimed ones beyond the limits.
[[nodiscard]] Registration register_pending(Server& server, asio::ip::tcp::socket& socket,
                                            const asio::ip::address& peer);

// Held by each connection task; its destruction leaves the pending list.
class PendingGuard {
 public:
  PendingGuard(std::shared_ptr<Server> server, std::uint64_t key)
      : server_(std::move(server)), key_(key) {}
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;
  ~PendingGuard() { (void)leave_pending(); }

  // Removes the entry: true when it was still there, false when it had been evicted. Only the
  // first call touches the list. Takes the state lock.
  [[nodiscard]] bool leave_pending();
  std::uint64_t key() const { return key_; }

 private:
  std::shared_ptr<Server> server_;
  std::uint64_t key_;
  bool registered_ = true;
  bool result_ = false;
};

// Marks the connection as claimed by a saved phone that no other pending entry claims.
void claim_pending_phone(Server& server, std::uint64_t key, std::string_view phone_id);

// The refusal payload of a handshake failure code.
[[nodiscard]] nlohmann::json refusal_payload(std::string_view code);

// The connection task: TLS accept and handshake within the handshake time limit, both raced
// against eviction; a refusal frame and `Refused` event on failure; the session on success.
asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, std::uint64_t key,
                                       OneshotReceiver<Unit> evicted, asio::ip::tcp::socket socket,
                                       asio::ip::tcp::endpoint peer);

}  // namespace ov
