/*
 * Answers the phone's link probes and times the desktop's own. `on_link_probe` only updates the
 * state; the sender asks `link_probe_frame_due` and fetches the frames with
 * `next_link_probe_frame`.
 */
#include "server/link_probe.h"

namespace ov {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds echo_spacing{500};
constexpr milliseconds probe_renewal{2000};

// The sequence is big-endian: 0x01020304 becomes 1, 2, 3, 4 after the kind byte.
std::array<std::uint8_t, 5> probe_bytes(std::uint8_t kind, std::uint32_t sequence) {
  return {kind, static_cast<std::uint8_t>(sequence >> 24),
          static_cast<std::uint8_t>(sequence >> 16), static_cast<std::uint8_t>(sequence >> 8),
          static_cast<std::uint8_t>(sequence)};
}

long long whole_ms(LinkProbe::Clock::duration d) {
  auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

void on_link_probe(LinkProbe& probe, std::span<const std::uint8_t> payload,
                   LinkProbe::Clock::time_point now, std::ostream& diagnostics) {
  if (payload.size() != 5)
    return;
  const std::uint8_t kind = payload[0];
  const std::uint32_t sequence = (std::uint32_t{payload[1]} << 24) |
                                 (std::uint32_t{payload[2]} << 16) |
                                 (std::uint32_t{payload[3]} << 8) | payload[4];
  if (kind == link_probe_kind_echo) {
    // Only the echo of the latest probe counts, and only once; late or repeated ones are dropped.
    if (!probe.outstanding || probe.outstanding->sequence != sequence)
      return;
    auto sent = probe.outstanding->sent;
    probe.outstanding.reset();
    diagnostics << "[link-app-data] direction=desktop rtt_ms=" << whole_ms(now - sent)
                << " since_session_ms=" << whole_ms(now - probe.session_start) << '\n'
                << std::flush;
  } else if (kind == link_probe_kind_probe) {
    // Probes that arrive before the last echo has left, or within 500 ms of the last accepted one,
    // get no echo.
    if (probe.pending_echo || now < probe.earliest_echo)
      return;
    probe.earliest_echo = now + echo_spacing;
    probe.pending_echo = sequence;
    // An unanswered probe sent at 0 ms blocks a new one at 1500 ms but not at 2000 ms.
    probe.probe_due = !probe.outstanding || now - probe.outstanding->sent >= probe_renewal;
  }
}

bool link_probe_frame_due(const LinkProbe& probe) {
  return probe.pending_echo.has_value() || probe.probe_due;
}

std::optional<std::array<std::uint8_t, 5>> next_link_probe_frame(LinkProbe& probe,
                                                                 LinkProbe::Clock::time_point now) {
  // An echo goes before an own probe. Each call yields one frame, so two calls are needed when
  // both are due.
  if (probe.pending_echo) {
    auto sequence = *probe.pending_echo;
    probe.pending_echo.reset();
    return probe_bytes(link_probe_kind_echo, sequence);
  }
  if (!probe.probe_due)
    return std::nullopt;
  probe.probe_due = false;
  ++probe.counter;
  // Replaces an unanswered older probe, whose echo will no longer match.
  probe.outstanding = LinkProbe::Outstanding{probe.counter, now};
  return probe_bytes(link_probe_kind_probe, probe.counter);
}

}  // namespace ov
