// The preset mirror as the server offers it: the settings window's watch over every mirror
// session, and which phones have a mirror.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Gives a mirror session that just became ready the kept watch request, if any. The caller
// holds the state lock.
void apply_last_watch(ServerState& state, SessionEntry& entry);

}  // namespace ov
