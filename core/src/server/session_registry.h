// The session registry: at most one session per phone, kept in the server state.
//
// Session tasks register and end themselves here; the rest of the program closes sessions
// through it (a newer connection of the same phone, the user's disconnect, a forgotten phone,
// quitting). Closing never waits for the session task: it sets the task's close signal and the
// task writes its last frame and closes its stream by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/server.h"

namespace ov {

// Removes the phone's session, if any: its input is stopped and released, its task is told
// `kind`, and a ready session updates last_seen (unless "revoked") and publishes
// `SessionEnded` with `reason`. The caller holds the state lock.
void close_session(Server& server, LockedState& state, std::string_view phone_id, CloseKind kind,
                   std::string_view reason);

// A session task's own end: closes the session with this id, if it still holds its phone's
// slot (a newer session of the same phone is left alone).
void end_session(Server& server, std::uint64_t session_id, std::string_view reason);

// The user's disconnect: "host_disconnected".
void host_disconnect(Server& server, std::string_view phone_id);

// True while a session with this id is registered, ready or not.
[[nodiscard]] bool is_session_current(Server& server, std::uint64_t session_id);

// The phone ids of every registered session, ready or not.
[[nodiscard]] std::vector<std::string> connected_phone_ids(Server& server);
[[nodiscard]] std::vector<std::string> collect_phone_ids(
    const std::map<std::string, SessionEntry>& sessions);

// Removes the saved phone and ends its session with "revoked". A failed save keeps the phone
// and its session and returns the error.
[[nodiscard]] Status forget_phone(Server& server, std::string_view phone_id);

// A copy of the saved phones.
[[nodiscard]] std::vector<Phone> saved_phones(Server& server);

// The server's part of quitting: no session starts any more, an open pairing window ends, and
// every session ends with "quit". False, changing nothing, once an update's restart has begun
// (`begin_restart`): the restart ends the process instead.
bool quit_sessions(Server& server);

// Waits until every session task has ended (its last frame written and its stream closed), at
// most until `deadline`; true when none is left.
bool wait_for_sessions_to_end(const Server& server, std::chrono::steady_clock::time_point deadline);

}  // namespace ov
