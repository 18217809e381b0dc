// The link probe: the round-trip time of application data on a session's connection.
//
// Frame 75 in both directions, 5 bytes: a kind (1 a probe, 2 the echo of one) and a big-endian
// sequence. The desktop echoes at most one phone probe per 500 ms and sends a probe of its own
// only right after an echo, when its previous probe was answered or is at least 2 s old; each
// answered probe writes one "[link-app-data]" line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

namespace ov {

struct LinkProbe {
  using Clock = std::chrono::steady_clock;

  explicit LinkProbe(Clock::time_point start) : session_start(start), earliest_echo(start) {}

  Clock::time_point session_start;
  std::optional<std::uint32_t> pending_echo;
  Clock::time_point earliest_echo;
  struct Outstanding {
    std::uint32_t sequence = 0;
    Clock::time_point sent;
  };
  std::optional<Outstanding> outstanding;
  std::uint32_t counter = 0;
  bool probe_due = false;
};

inline constexpr std::uint8_t link_probe_kind_probe = 1;
inline constexpr std::uint8_t link_probe_kind_echo = 2;

// A frame 75 from the phone; anything but 5 bytes is ignored. An answered probe writes its line
// to `diagnostics`.
void on_link_probe(LinkProbe& probe, std::span<const std::uint8_t> payload,
                   LinkProbe::Clock::time_point now, std::ostream& diagnostics);

// True when the session loop has a frame 75 to write.
[[nodiscard]] bool link_probe_frame_due(const LinkProbe& probe);

// The frame 75 to write now (the pending echo first, else the desktop's own probe), or none.
[[nodiscard]] std::optional<std::array<std::uint8_t, 5>> next_link_probe_frame(
    LinkProbe& probe, LinkProbe::Clock::time_point now);

}  // namespace ov
