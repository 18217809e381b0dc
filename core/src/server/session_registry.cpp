/*
 * Ends phone sessions and answers which are registered, using the map in the locked server state
 * that is keyed by phone id. Each closing path takes the state lock once and hands it to
 * close_session, which unregisters the entry before signalling its task. A task's own end arrives
 * with a session id and is first matched to a phone. Quitting is two steps: quit_sessions empties
 * the map, then wait_for_sessions_to_end polls a separate counter of live tasks, since an empty
 * map doesn't mean the tasks are done.
 */
#include "server/session_registry.h"

#include <optional>
#include <thread>
#include <utility>

namespace ov {

void close_session(Server& server, LockedState& state, std::string_view phone_id, CloseKind kind,
                   std::string_view reason) {
  auto it = state->sessions.find(std::string(phone_id));
  if (it == state->sessions.end())
    return;
  // Moved out before the erase, so the close sender and input counter outlive the map node and the
  // steps below can still use them.
  SessionEntry entry = std::move(it->second);
  state->sessions.erase(it);

  // Cleared before SessionClosed is queued, so the input thread drops what is still queued
  // behind it instead of typing it after the release.
  if (entry.input_counter)
    entry.input_counter->input_active = false;
  (void)server.input().send_session_closed(entry.session_id);

  (void)entry.close.set(kind);

  // The app text is shared by all sessions, so it is dropped only with the last one; while another
  // phone is still registered it stays.
  if (state->sessions.empty()) {
    std::lock_guard lock(server.app_text_mutex());
    server.app_text().reset();
  }
  {
    std::lock_guard lock(server.phone_maps().mutex);
    server.phone_maps().carries.erase(entry.phone_id);
  }
  {
    std::lock_guard lock(server.phone_maps().mutex);
    server.phone_maps().linked.erase(entry.phone_id);
  }

  if (entry.ready) {
    // forget_phone has already removed the phone from the store when it passes "revoked", so there
    // is no record left to stamp.
    if (reason != "revoked")
      state->phones.note_phone_last_seen(entry.phone_id, unix_now());
    server.publish(events::SessionEnded{entry.phone_id, std::string(reason), entry.session_id});
  }
  // `entry` goes here: the close signal's sender, the mirror's watch cell and operation queue.
}

void end_session(Server& server, std::uint64_t session_id, std::string_view reason) {
  auto state = server.lock_state();
  // Holds a copy of the key, because close_session erases the map node that the key lives in.
  std::optional<std::string> phone_id;
  for (const auto& [id, entry] : state->sessions) {
    if (entry.session_id == session_id) {
      phone_id = id;
      break;
    }
  }
  if (phone_id)
    close_session(server, state, *phone_id, CloseKind::quit, reason);
}

void host_disconnect(Server& server, std::string_view phone_id) {
  auto state = server.lock_state();
  close_session(server, state, phone_id, CloseKind::host_disconnected, "host_disconnected");
}

bool is_session_current(Server& server, std::uint64_t session_id) {
  auto state = server.lock_state();
  for (const auto& [id, entry] : state->sessions) {
    if (entry.session_id == session_id)
      return true;
  }
  return false;
}

std::vector<std::string> collect_phone_ids(const std::map<std::string, SessionEntry>& sessions) {
  std::vector<std::string> ids;
  ids.reserve(sessions.size());
  for (const auto& [id, entry] : sessions)
    ids.push_back(id);
  return ids;
}

std::vector<std::string> connected_phone_ids(Server& server) {
  auto state = server.lock_state();
  return collect_phone_ids(state->sessions);
}

Status forget_phone(Server& server, std::string_view phone_id) {
  auto state = server.lock_state();
  // Removal comes first: if it fails, the return below leaves the session running.
  auto removed = state->phones.remove_phone(phone_id);
  if (!removed)
    return removed.error();
  close_session(server, state, phone_id, CloseKind::revoked, "revoked");
  return {};
}

std::vector<Phone> saved_phones(Server& server) {
  auto state = server.lock_state();
  return state->phones.phones();
}

bool quit_sessions(Server& server) {
  auto state = server.lock_state();
  if (state->restarting)
    return false;
  state->quitting = true;
  if (state->pairing.deadline)
    state->pairing.close(server.now(), server.pairing_sink());
  // Walks a copy of the ids, since each close erases from the map that would otherwise be
  // iterated.
  for (const auto& phone_id : collect_phone_ids(state->sessions))
    close_session(server, state, phone_id, CloseKind::quit, "quit");
  return true;
}

bool wait_for_sessions_to_end(const Server& server, std::chrono::steady_clock::time_point deadline) {
  // The tasks run on the link's runtime and signal nothing else when they end; a short poll
  // keeps this independent of that runtime.
  while (server.live_sessions.load() > 0) {
    // Tested only after the counter, so a deadline already past still gives true when no session
    // is left.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ov
