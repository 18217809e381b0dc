/*
 * Runs the window as a deadline plus counters that belong to one generation. Opening, ending and
 * finishing a window each draw a new secret and raise the generation; closing, expiry and the
 * attempt limit all go through end. A caller counts an attempt and later releases it with the
 * generation it was counted under. Each finish needs its end_finishing, since open refuses while
 * finishing is above zero.
 */
#include "pairing/pairing_window.h"

#include "crypto/random.h"

namespace ov {

PairingWindow::PairingWindow() {
  random_bytes(secret);
}

// Attempts may still be running when their count is zeroed; the raised generation makes
// release_attempt ignore them.
void PairingWindow::reset_for_new_generation() {
  random_bytes(secret);
  attempts = 0;
  address_attempts.clear();
  attempts_in_flight = 0;
  ++generation;
}

void PairingWindow::open(Instant now, bool only_if_not_limited, bool blocked,
                         const PairingSink& sink) {
  if (blocked || finishing != 0 || (only_if_not_limited && closed_by_limit))
    return;
  closed_by_limit = false;
  if (deadline) {
    if (*deadline > now)
      return;
    // Must come before the new deadline is set, because end clears it.
    end("expired", sink);
  }
  deadline = now + pairing_window_length;
  reset_for_new_generation();
  sink(PairingOpenedNote{});
  sink(PairingChangedNote{});
}

void PairingWindow::end(std::string_view reason, const PairingSink& sink) {
  closed_by_limit = reason == "limit";
  deadline.reset();
  reset_for_new_generation();
  // By now the window is closed and renewed, so the sink's first note already finds the new state.
  cancel_pending_sas(sink);
  sink(PairingResultNote{std::string(reason), std::nullopt});
  sink(PairingChangedNote{});
}

void PairingWindow::close(Instant now, const PairingSink& sink) {
  if (!deadline)
    return;
  end(*deadline > now ? "closed" : "expired", sink);
}

bool PairingWindow::check_open(Instant now, const PairingSink& sink) {
  if (!deadline)
    return false;
  if (*deadline > now)
    return true;
  end("expired", sink);
  return false;
}

std::pair<bool, std::uint64_t> PairingWindow::seconds_left(Instant now) const {
  if (!is_open(now))
    return {false, 0};
  auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - now);
  return {true, static_cast<std::uint64_t>(left.count())};
}

void PairingWindow::finish(const PairingSink& sink) {
  deadline.reset();
  reset_for_new_generation();
  cancel_pending_sas(sink);
  ++finishing;
}

void PairingWindow::end_finishing(bool paired, std::string_view method, const PairingSink& sink) {
  if (finishing > 0)
    --finishing;
  sink(PairingResultNote{paired ? "paired" : "refused", std::string(method)});
}

std::optional<std::string> PairingWindow::count_attempt(const asio::ip::address& address) {
  if (attempts >= max_pairing_attempts)
    return "pairing_limit";
  auto& count = address_attempts[address];
  if (count >= max_attempts_per_address)
    return "rate_limited";
  ++count;
  ++attempts;
  ++attempts_in_flight;
  return std::nullopt;
}

void PairingWindow::release_attempt(std::uint64_t attempt_generation, Instant now,
                                    const PairingSink& sink) {
  if (attempt_generation != generation)
    return;
  if (attempts_in_flight > 0)
    --attempts_in_flight;
  // After the tenth attempt the window stays open until the last one in flight is released, so the
  // limit does not cut off attempts still running.
  if (attempts_in_flight == 0 && attempts >= max_pairing_attempts && is_open(now)) {
    end("limit", sink);
  }
}

void PairingWindow::cancel_pending_sas(const PairingSink& sink) {
  if (!pending_sas)
    return;
  // Moved out first, so that pending_sas is already empty when the answer is sent and the sink is
  // called.
  PendingSas sas = std::move(*pending_sas);
  pending_sas.reset();
  (void)sas.answer.send(false);
  sink(SasWithdrawnNote{sas.request_id});
}

void PairingWindow::answer_pending_sas(std::uint64_t request_id, bool allow) {
  if (!pending_sas || pending_sas->request_id != request_id)
    return;
  PendingSas sas = std::move(*pending_sas);
  pending_sas.reset();
  (void)sas.answer.send(allow);
}

}  // namespace ov
