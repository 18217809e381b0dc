/*
 * Bounds the connections that are still in their handshake and carries each one from TLS accept to
 * its session or refusal. register_pending stores an entry with the sending end of an eviction
 * signal and returns its key and the receiving end, which serve_connection needs. That task races
 * each handshake stage against the signal, while its PendingGuard takes the entry off the list
 * however the task ends. The list belongs to the server state and is reached through lock_state,
 * and entries are found again by key because their positions shift.
 */
#include "server/admission.h"

#include <algorithm>
#include <map>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "async/expiry_timer.h"
#include "server/frame_io.h"
#include "server/handshake.h"
#include "server/session.h"

namespace ov {
namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

// The sender is moved out first because erase destroys the entry that owns it. The iterator must
// point at an entry, not the end, and the caller must hold the state lock.
void evict(std::vector<PendingConnection>& pending, std::vector<PendingConnection>::iterator it) {
  OneshotSender<Unit> signal = std::move(it->evict);
  pending.erase(it);
  (void)signal.send(Unit{});
}

// Completes only when the connection is evicted; a dropped sender (the entry left the list
// normally) is not an eviction, so the wait then lasts until it is cancelled.
asio::awaitable<void> evicted(OneshotReceiver<Unit>& signal) {
  auto received = co_await signal.receive();
  // Cancelled: the other side of the race won. Ending here, rather than at the next wait's
  // cancellation check, spares an exception on every connection.
  if (received || received.error().code == RecvCode::cancelled)
    co_return;
  // A timer set to the largest time point serves as a wait that only cancellation ends. Returning
  // instead would win the race in serve_connection and count as an eviction.
  asio::steady_timer forever(co_await asio::this_coro::executor,
                             std::chrono::steady_clock::time_point::max());
  co_await forever.async_wait(as_tuple(asio::use_awaitable));
}

// The TLS handshake within the time limit. The timer stops the handshake by cancelling the
// socket's operations: cheaper than racing two coroutines, which every connection would pay.
asio::awaitable<bool> tls_accept(TlsStream& stream,
                                 std::chrono::steady_clock::time_point deadline) {
  ExpiryTimer limit(co_await asio::this_coro::executor, deadline,
                    [&stream] { cancel_stream(stream); });
  // as_tuple delivers a cancelled or failed handshake as an error code, so a timeout makes the
  // function return false and not throw.
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                              as_tuple(asio::use_awaitable));
  // The limit covers this handshake only; firing later, it would cancel whatever runs next on the
  // same stream.
  limit.cancel();
  co_return !ec;
}

}  // namespace

Registration register_pending(Server& server, asio::ip::tcp::socket& socket,
                              const asio::ip::address& peer) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  // Held to the end of the function, so that counting, evicting and adding happen as one step.
  auto state = server.lock_state();
  auto& pending = state->pending;
  auto unclaimed = [](const PendingConnection& c) { return !c.claimed_phone_id.has_value(); };

  auto same_address = std::count_if(pending.begin(), pending.end(),
                                    [&](const auto& c) { return unclaimed(c) && c.peer == peer; });
  // An address at its own limit replaces its own oldest entry. The total does not grow then, which
  // is why the overall limit is checked only in the other branch. New entries go to the back, so
  // the first match is the oldest.
  if (same_address >= static_cast<std::ptrdiff_t>(max_unclaimed_per_address)) {
    evict(pending, std::find_if(pending.begin(), pending.end(),
                                [&](const auto& c) { return unclaimed(c) && c.peer == peer; }));
  } else if (std::count_if(pending.begin(), pending.end(), unclaimed) >=
             static_cast<std::ptrdiff_t>(max_unclaimed)) {
    // At the overall limit, the oldest entry among the addresses holding the most gives way. If
    // one address holds two of the eight and six hold one each, the older of the two goes; with
    // eight single entries, the oldest of all goes.
    std::map<asio::ip::address, std::size_t> per_address;
    for (const auto& c : pending) {
      if (unclaimed(c))
        ++per_address[c.peer];
    }
    std::size_t largest = 0;
    for (const auto& [address, count] : per_address)
      largest = std::max(largest, count);
    evict(pending, std::find_if(pending.begin(), pending.end(), [&](const auto& c) {
            return unclaimed(c) && per_address[c.peer] == largest;
          }));
  }

  // The new entry is added only after the eviction, so it can never be the one chosen.
  auto [sender, receiver] = make_oneshot<Unit>();
  std::uint64_t key = ++state->connection_counter;
  pending.push_back(PendingConnection{std::nullopt, key, std::move(sender), peer});
  return Registration{key, std::move(receiver)};
}

bool PendingGuard::leave_pending() {
  // Later calls repeat the first answer, which lets serve_connection leave early and the
  // destructor call again without harm.
  if (!registered_)
    return result_;
  registered_ = false;
  // Dropping the entry drops its eviction sender; do that after the lock is released.
  std::optional<PendingConnection> entry;
  {
    auto state = server_->lock_state();
    auto& pending = state->pending;
    auto it = std::find_if(pending.begin(), pending.end(),
                           [this](const auto& c) { return c.key == key_; });
    result_ = it != pending.end();
    if (result_) {
      entry = std::move(*it);
      pending.erase(it);
    }
  }
  return result_;
}

void claim_pending_phone(Server& server, std::uint64_t key, std::string_view phone_id) {
  auto state = server.lock_state();
  // An id that matches no saved phone claims nothing, and the connection stays subject to the
  // limits.
  if (!find_phone(state->phones.phones(), phone_id))
    return;
  auto& pending = state->pending;
  // One claim for each phone: otherwise many connections naming the same phone would all escape
  // the limits. An entry without a claim compares unequal to any id.
  bool taken = std::any_of(pending.begin(), pending.end(),
                           [&](const auto& c) { return c.claimed_phone_id == phone_id; });
  if (taken)
    return;
  for (auto& c : pending) {
    if (c.key == key)
      c.claimed_phone_id = std::string(phone_id);
  }
}

nlohmann::json refusal_payload(std::string_view code) {
  // Any code that begins with "version" is answered with the supported range, here just version 3.
  if (code.starts_with("version"))
    return {{"error", "version"}, {"max", 3}, {"min", 3}};
  // The peer is told only that pairing is closed, while the Refused event in serve_connection
  // keeps the original code.
  if (code == "pairing_limit")
    return {{"error", "pairing_closed"}};
  return {{"error", std::string(code)}};
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, std::uint64_t key,
                                       OneshotReceiver<Unit> eviction, asio::ip::tcp::socket socket,
                                       asio::ip::tcp::endpoint peer) {
  PendingGuard guard(server, key);
  // One deadline serves both stages, so time spent on TLS is taken from the handshake that
  // follows.
  const auto deadline = std::chrono::steady_clock::now() + server->options().handshake_time_limit;
  TlsStream stream(std::move(socket), server->tls_context());

  // The operator cancels the loser, and index 0 means tls_accept finished first. On eviction or a
  // failed accept the task ends without a refusal, as there is no TLS channel to carry one.
  auto accepted = co_await (tls_accept(stream, deadline) || evicted(eviction));
  if (accepted.index() != 0 || !std::get<0>(accepted))
    co_return;

  HelloFacts facts;
  std::optional<PairingGuard> pairing;
  auto raced =
      co_await (handshake(server, stream, deadline, guard, peer.address(), facts, pairing) ||
                evicted(eviction));
  // An eviction is turned into an ordinary failure, so one error path below handles both and tells
  // them apart by the text.
  Result<HandshakeOutcome> outcome = raced.index() == 0 ? std::move(std::get<0>(raced))
                                                        : Result<HandshakeOutcome>(fail("evicted"));

  // The entry leaves the list before the session starts; waiting for the guard's destructor would
  // keep it there for the whole session.
  if (outcome) {
    (void)guard.leave_pending();
    AuthenticatedPhone phone{std::move(outcome->phone),
                             outcome->just_paired,
                             std::move(facts.os),
                             std::move(facts.app),
                             std::move(facts.aid),
                             facts.preset_mirror,
                             facts.motion,
                             facts.auto_idle,
                             std::move(pairing),
                             peer};
    co_await run_session(server, std::move(phone), stream);
    co_return;
  }

  const std::string& code = outcome.error().text;
  if (code != "evicted") {
    (void)co_await write_json_frame(stream, frame_type::refusal, refusal_payload(code));
    // A "protocol" failure still gets its refusal frame but publishes no event.
    if (code != "protocol")
      server->publish(events::Refused{code});
  }
  pairing.reset();
}

}  // namespace ov
