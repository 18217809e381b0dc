// A session's Bluetooth side channels: the phone's Bluetooth report (frame 69), kept in the
// saved phone and the server's per-phone maps, and its Bluetooth wake (frame 73).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "server/server.h"

namespace ov {

// Applies a frame 69 payload while the session is registered; publishes `PhoneUpdated` when the
// saved phone or the phone's carried input kinds changed. Payloads that are not a JSON object
// are ignored.
void handle_bt_report(Server& server, std::string_view phone_id, std::uint64_t session_id,
                      std::span<const std::uint8_t> payload);

// Publishes `BtWake` while the session is registered.
void handle_bt_wake(Server& server, std::string_view phone_id, std::uint64_t session_id);

}  // namespace ov
