// The shell's plain threads that no page command waits for:
//
// - "ov-blocking" status loop: every 5 s reads the system's Bluetooth devices (only while the
//   menu-bar icon shows, a phone has a session or a window is visible), learns a linked
//   phone's Bluetooth name, tells each phone's session what this computer sees of its
//   pairing, reports a phone/computer disagreement once per run, and keeps the device list.
// - a Bluetooth-wake handler per `BtWake` event, a refresh after `bt_reconnect`, and the
//   event-posting poll (at most 120 checks a second apart) after the user asked for it.
//
// All of them are started through the application handle, which waits for them when it goes.
// None waits on the main thread while holding an App lock or the ServerState lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "main/app.h"
#include "store/phone.h"

namespace ov::app {

// Sleeps for the duration; false when the thread should end.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// The window is shown ("main": visible and not minimised), asked on the main thread; the
// caller holds no lock while it waits. Any failed question gives false.
[[nodiscard]] bool window_shown(AppHandle& handle, std::string_view label);

// Event posting is allowed now (the watcher's answer, or the injected one).
[[nodiscard]] bool input_allowed_now(AppHandle& handle);
// This machine's request for the permission; true when granted already.
[[nodiscard]] bool request_system_input_access();

// The non-empty Bluetooth names of the saved phones whose bt_bonded is true, in stored order.
[[nodiscard]] std::vector<std::string> bonded_bt_names(std::span<const Phone> phones);

// What the status loop keeps for its whole life: the (phone id, paired) disagreements already
// reported.
struct StatusLoopState {
  std::set<std::pair<std::string, bool>> reported_mismatches;
};

// One pass of the status loop; false when its gate kept it from reading the devices.
bool status_pass(AppHandle& handle, StatusLoopState& state);
// Passes 5 s apart until `pause` answers false; the first runs at once.
void status_loop(AppHandle& handle, const Pause& pause);
void start_status_loop(AppHandle& handle);

// A phone asked to be woken over Bluetooth (the bridge's `BtWake`).
void bt_wake(AppHandle& handle, const std::string& bt_name, std::uint64_t session_id);
void start_bt_wake(AppHandle& handle, std::string bt_name, std::uint64_t session_id);

// After `bt_reconnect`: re-reads the devices, clears `bt_reconnecting`, emits "changed".
void refresh_state(AppHandle& handle);
void start_refresh_state(AppHandle& handle);

// Checks the permission, then pauses 1 s, at most 120 times; "changed" once it is granted.
void accessibility_poll(AppHandle& handle, const Pause& pause);

}  // namespace ov::app
