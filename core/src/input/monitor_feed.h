// The input test of the settings window: a short description of each batch of phone input,
// sent to the main window while the user watches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/clock.h"
#include "input/input_event.h"

namespace ov::input {

// kind is "keyboard", "mouse", "media", "text" or "gamepad"; the page shows it through its
// string table.
struct MonitorPair {
  std::string kind;
  std::string value;
  friend bool operator==(const MonitorPair&, const MonitorPair&) = default;
};

// The pairs of a batch, in event order, at most one per event; releases give none. Moves give
// "move" at most once per 150 ms: last_move_report is the instant of the last reported move
// (one clock for all sessions) and is updated here.
std::vector<MonitorPair> monitor_pairs(std::span<const InputEvent> batch,
                                       std::optional<MonoTime>& last_move_report, MonoTime now);

// The "input" event's payload: a compact JSON array of [kind, value] string pairs. Built with
// the JSON library, so phone-typed text cannot break out of its string.
std::string monitor_payload(std::span<const MonitorPair> pairs);

std::string key_label(std::uint8_t usage);
std::string media_label(std::uint16_t usage);
std::string gamepad_label(const GamepadValues& pad);

}  // namespace ov::input
