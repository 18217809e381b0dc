/*
 * Takes a new connection from its hello to a known or newly paired phone, or to a refusal code.
 * The hello yields the phone's id and facts, the reply carries a fresh nonce, and the second frame
 * picks the road: a saved token's proof, a QR proof or a confirmation code. The two pairing roads
 * end in `finish_pairing` and then `issue_token`. The state lock is held only in short scopes and
 * never across a `co_await`, so whatever was checked before a wait, such as the pairing window and
 * its generation, is checked again after it.
 */
#include "server/handshake.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "async/select.h"
#include "server/frame_io.h"
#include "server/proofs.h"

namespace ov {
namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;
using SteadyTime = std::chrono::steady_clock::time_point;

// Clamped at zero, so a deadline that has already passed gives no time rather than a negative
// duration.
std::chrono::steady_clock::duration time_left(SteadyTime deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  return left > std::chrono::steady_clock::duration::zero()
             ? left
             : std::chrono::steady_clock::duration::zero();
}

struct Hello {
  std::string id;
  std::string name;
  std::string model;
};

// Only an exact match with `protocol_version` passes: 2 is refused as older and 4 as newer. A
// missing "v", or one that is not an unsigned integer (-3, 3.0 or "3"), counts as an older phone.
Result<std::uint64_t> hello_version(const nlohmann::json& hello) {
  if (!hello.is_object() || hello.empty())
    return fail("version_phone_older");
  auto v = hello.find("v");
  if (v == hello.end() || !v->is_number_unsigned())
    return fail("version_phone_older");
  auto version = v->get<std::uint64_t>();
  if (version > protocol_version)
    return fail("version_phone_newer");
  if (version < protocol_version)
    return fail("version_phone_older");
  return version;
}

// Takes the state lock itself, for failures found while the caller holds none.
void record_failure(Server& server, const asio::ip::address& peer, Instant when) {
  auto state = server.lock_state();
  state->pairing.backoff.record_failure(peer, when);
}

// Waits for the user's answer, the time limit, or any frame (or failure) from the phone.
enum class SasOutcome { allowed, declined, timed_out };

// Races three events, and the index of the first gives the outcome: 0 is the user's answer, 1 the
// time limit, 2 a frame or read failure from the phone. The limit runs from the start of this wait
// and is separate from the connection's deadline.
asio::awaitable<SasOutcome> wait_for_answer(OneshotReceiver<bool>& answer, TlsStream& stream,
                                            std::chrono::milliseconds limit) {
  Deadline time_limit(stream.get_executor(), std::chrono::steady_clock::now() + limit);
  FrameReader reader;
  auto event = co_await select(answer, time_limit, FrameRead(reader, stream));
  switch (event.index()) {
    case 0: {
      // An answer channel that ends without a value counts as declined, just like an explicit
      // false.
      auto& value = std::get<0>(event);
      co_return value&& value.value() ? SasOutcome::allowed : SasOutcome::declined;
    }
    case 1:
      co_return SasOutcome::timed_out;
    // The phone has nothing to send at this point, so a frame from it ends the wait just as a lost
    // connection does.
    default:
      co_return SasOutcome::declined;
  }
}

}  // namespace

// Last step of both pairing roads. The token is sent before the phone is saved, so a failed write
// leaves no saved phone that never got its token. The address's failures are cleared only once
// saving has worked.
asio::awaitable<Result<HandshakeOutcome>> issue_token(std::shared_ptr<Server> server,
                                                      TlsStream& stream, std::string phone_id,
                                                      std::string name, std::string model,
                                                      asio::ip::address peer) {
  Phone phone;
  phone.id = std::move(phone_id);
  phone.name = std::move(name);
  phone.model = std::move(model);
  phone.token = random_hex_token();
  phone.paired_at = unix_now();
  phone.last_seen = phone.paired_at;

  nlohmann::json token_frame = {{"token", phone.token}};
  if (!co_await write_json_frame(stream, frame_type::token, token_frame)) {
    co_return fail("protocol");
  }
  {
    auto state = server->lock_state();
    if (!state->phones.add_phone(phone))
      co_return fail("protocol");
    state->pairing.backoff.clear_failures(peer);
  }
  server->publish(events::Changed{});
  co_return HandshakeOutcome{std::move(phone), true};
}

asio::awaitable<Result<HandshakeOutcome>> handshake(std::shared_ptr<Server> server,
                                                    TlsStream& stream, SteadyTime deadline,
                                                    PendingGuard& pending, asio::ip::address peer,
                                                    HelloFacts& facts,
                                                    std::optional<PairingGuard>& pairing) {
  // 1-2: the hello and its version.
  auto first = co_await read_frame_before(stream, time_left(deadline));
  if (!first)
    co_return first.error();
  if (first->type != frame_type::hello)
    co_return fail("protocol");
  auto parsed = parse_json_message(first->payload);
  if (!parsed)
    co_return parsed.error();
  const nlohmann::json& hello_json = parsed.value();
  if (auto version = hello_version(hello_json); !version)
    co_return version.error();

  // 3-4: the phone's id and facts.
  Hello hello;
  // The id must be exactly 32 lower-case hex digits; it goes into the proofs and the code and is
  // the key for finding the saved phone.
  hello.id = string_field(hello_json, "id", 32);
  if (!is_lower_hex(hello.id, 32))
    co_return fail("protocol");
  claim_pending_phone(*server, pending.key(), hello.id);
  hello.name = string_field(hello_json, "name", 64);
  if (hello.name.empty())
    hello.name = default_peer_name(std::nullopt);
  hello.model = string_field(hello_json, "model", 64);
  facts.os = sanitized_field(hello_json, "os", 16);
  facts.app = sanitized_field(hello_json, "app", 32);
  facts.aid = sanitized_field(hello_json, "aid", 64);
  // A missing key or a value that is not a boolean reads as false, so 1 or "true" does not switch
  // a flag on.
  auto flag = [&](const char* key) {
    auto it = hello_json.find(key);
    return it != hello_json.end() && it->is_boolean() && it->get<bool>();
  };
  {
    // This key carries a version string, not a boolean: only "preset_mirror_v1" enables it, and
    // true does not.
    auto it = hello_json.find("preset_mirror");
    facts.preset_mirror = it != hello_json.end() && *it == "preset_mirror_v1";
  }
  facts.motion = flag("motion");
  // Kept aside for now: the reply echoes it on every road, but `facts` gets it only once a saved
  // phone's proof holds.
  const bool hello_auto_idle = flag("auto_idle");

  // 5: the hello reply.
  const std::string nonce = random_hex_token();
  nlohmann::json reply = {{"host", server->host_id()}, {"nonce", nonce}, {"v", protocol_version}};
  if (hello_auto_idle)
    reply["auto_idle"] = true;
  if (!co_await write_json_frame(stream, frame_type::hello_reply, reply))
    co_return fail("protocol");

  // 6-7: the second frame, refused outright while the address is backing off.
  auto second = co_await read_frame_before(stream, time_left(deadline));
  if (!second)
    co_return second.error();
  // Taken once, so the backoff check and any failure recorded later in this handshake use the same
  // moment.
  const Instant failure_time = server->now();
  {
    auto state = server->lock_state();
    if (state->pairing.backoff.is_blocked(peer, failure_time))
      co_return fail("rate_limited");
  }

  switch (second->type) {
    case frame_type::proof: {
      auto proof = parse_json_message(second->payload);
      if (!proof)
        co_return proof.error();
      std::string mac = string_field(proof.value(), "mac", 64);
      {
        // Lookup, check and backoff update share one lock, so the saved phone cannot change
        // between them.
        auto state = server->lock_state();
        auto saved = find_phone(state->phones.phones(), hello.id);
        std::optional<std::string_view> token;
        if (saved)
          token = saved->token;
        if (verify_auth_proof(token, mac, nonce, server->fingerprint_hex(), hello.id)) {
          facts.auto_idle = hello_auto_idle;
          Phone copy = *saved;
          // Only the returned copy gets the new time; the store is not written here.
          copy.last_seen = unix_now();
          state->pairing.backoff.clear_failures(peer);
          co_return HandshakeOutcome{std::move(copy), false};
        }
        state->pairing.backoff.record_failure(peer, failure_time);
      }
      co_return fail("not_paired");
    }

    case frame_type::qr_proof: {
      auto proof_json = parse_json_message(second->payload);
      if (!proof_json)
        co_return proof_json.error();
      std::string proof = string_field(proof_json.value(), "proof", 64);
      std::uint64_t generation = 0;
      {
        auto state = server->lock_state();
        // A closed window is refused without recording a failure; only a wrong proof counts
        // against the address.
        if (!state->pairing.is_open(server->now()))
          co_return fail("pairing_closed");
        std::string expected =
            qr_proof(state->pairing.secret, nonce, server->fingerprint_hex(), hello.id);
        if (!constant_time_eq(proof, expected)) {
          state->pairing.backoff.record_failure(peer, failure_time);
          co_return fail("bad_proof");
        }
        // Remembered so that the second lock can tell whether this is still the window the proof
        // was checked against.
        generation = state->pairing.generation;
      }
      // Done before the pairing is committed, so a connection that was evicted meanwhile does not
      // use up the window.
      if (!pending.leave_pending())
        co_return fail("evicted");
      {
        auto state = server->lock_state();
        if (!state->pairing.is_open(server->now()) || state->pairing.generation != generation) {
          co_return fail("pairing_closed");
        }
        // Stored in the caller's optional before the token is sent, so the guard outlives this
        // coroutine and is there even if `issue_token` fails.
        pairing.emplace(finish_pairing(state, server, "qr"));
      }
      co_return co_await issue_token(server, stream, hello.id, hello.name, hello.model, peer);
    }

    case frame_type::code_commitment: {
      auto commitment_json = parse_json_message(second->payload);
      if (!commitment_json)
        co_return commitment_json.error();
      std::string commitment = string_field(commitment_json.value(), "c", 64);
      if (!is_lower_hex(commitment, 64))
        co_return fail("protocol");

      // Declared before the lock so that it is released after it, on every way out.
      std::optional<PairingAttempt> attempt;
      std::uint64_t request_id = 0;
      std::uint64_t generation = 0;
      {
        auto state = server->lock_state();
        if (!state->pairing.is_open(server->now()))
          co_return fail("pairing_closed");
        // One confirmation request at a time: a second phone gets "busy" while the user still has
        // a code to answer.
        if (state->pairing.pending_sas)
          co_return fail("busy");
        if (auto refused = state->pairing.count_attempt(peer))
          co_return fail(*refused);
        request_id = ++state->id_counter;
        generation = state->pairing.generation;
        // Created only after every refusal above, so a refused phone holds no attempt.
        attempt.emplace(server, generation);
      }

      // Sent only after the commitment has arrived. The phone is bound to its "r" before it sees
      // "n", so it cannot pick a value that leads to a chosen code.
      const std::string code_nonce = random_hex_token();
      nlohmann::json nonce_frame = {{"n", code_nonce}};
      if (!co_await write_json_frame(stream, frame_type::desktop_nonce, nonce_frame)) {
        co_return fail("protocol");
      }
      auto reveal_frame = co_await read_frame_before(stream, time_left(deadline));
      // Once the nonce is out, a missing or wrong frame counts as a failure, so a phone cannot
      // draw fresh codes for free by hanging up.
      if (!reveal_frame || reveal_frame->type != frame_type::phone_nonce) {
        record_failure(*server, peer, failure_time);
        if (!reveal_frame)
          co_return reveal_frame.error();
        co_return fail("protocol");
      }
      auto reveal_json = parse_json_message(reveal_frame->payload);
      if (!reveal_json)
        co_return reveal_json.error();
      std::string reveal = string_field(reveal_json.value(), "r", 64);
      // The revealed value must hash to the commitment sent earlier. The text is hashed as
      // received, so its format is checked first.
      if (!is_lower_hex(reveal, 64) || !constant_time_eq(sha256_hex(reveal), commitment)) {
        record_failure(*server, peer, failure_time);
        co_return fail("bad_proof");
      }
      // Depends on the certificate fingerprint, the phone's id and both sides' random values, so a
      // difference in any of them shows up as a different code.
      const std::string code =
          format_sas_code(sas_code(server->fingerprint_hex(), hello.id, reveal, code_nonce));

      if (!pending.leave_pending())
        co_return fail("evicted");
      auto [answer_sender, answer] = make_oneshot<bool>();
      {
        auto state = server->lock_state();
        // The lock was free during the exchange, so another phone may have put up its request or
        // the window may have changed; each of these gives "busy".
        if (state->pairing.pending_sas || !state->pairing.is_open(server->now()) ||
            state->pairing.generation != generation) {
          co_return fail("busy");
        }
        // Stored before the event is published, so a listener that answers at once finds the
        // request. Its id ties the answer and the withdrawal to this phone.
        state->pairing.pending_sas = PendingSas{request_id, std::move(answer_sender)};
        server->publish(events::SasRequested{hello.name, hello.model, code, request_id});
      }

      SasOutcome outcome =
          co_await wait_for_answer(answer, stream, server->options().sas_answer_time_limit);
      {
        auto state = server->lock_state();
        // Clears only this handshake's own request; the slot may already be empty or hold a newer
        // one.
        if (state->pairing.pending_sas && state->pairing.pending_sas->request_id == request_id) {
          state->pairing.pending_sas.reset();
        }
      }
      // Published for every outcome, an allowed one included, so that a prompt on screen can go
      // away.
      server->publish(events::SasWithdrawn{request_id});

      if (outcome == SasOutcome::timed_out)
        co_return fail("timeout");
      if (outcome == SasOutcome::declined)
        co_return fail("denied");
      {
        auto state = server->lock_state();
        // The user may take a while to answer, so an approval counts only if the same window is
        // still open.
        if (!state->pairing.is_open(server->now()) || state->pairing.generation != generation) {
          co_return fail("pairing_closed");
        }
        pairing.emplace(finish_pairing(state, server, "code"));
      }
      co_return co_await issue_token(server, stream, hello.id, hello.name, hello.model, peer);
    }

    default:
      co_return fail("protocol");
  }
}

}  // namespace ov
