// The preset mirror as the server offers it: the settings window's watch over every mirror
// session, and which phones have a mirror.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "preset_mirror/watch_state.h"
#include "server/server.h"

namespace ov {

// Keeps `request` as the last watch request and applies it to every ready session that has a
// mirror: the requested phone's session watches, every other one stops watching. A session
// that becomes ready later gets the kept request too.
void set_preset_watch(Server& server, const preset_mirror::WatchRequest& request);

// The phone ids of the ready sessions that hold a preset mirror; a session before its welcome
// has nothing to show yet.
[[nodiscard]] std::vector<std::string> preset_phone_ids(Server& server);

// A frame 76 from the phone of the session `session_id`, applied to its mirror while its
// table entry is still its own and ready. The state lock is held only to take the message and
// to store what was read: a completed snapshot is read on the preset reader thread in between,
// so that a large one holds up neither the lock nor the network thread, only this session.
// Publishes PresetsChanged or PresetInteraction when the mirror changed.
asio::awaitable<void> receive_preset_frame(Server& server, std::string_view phone_id,
                                           std::uint64_t session_id,
                                           std::span<const std::uint8_t> payload);

// Gives a mirror session that just became ready the kept watch request, if any. The caller
// holds the state lock.
void apply_last_watch(ServerState& state, SessionEntry& entry);

}  // namespace ov
