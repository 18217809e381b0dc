#include "server/preset_services.h"

#include "preset_mirror/mirror_state.h"

namespace ov {

void set_preset_watch(Server& server, const preset_mirror::WatchRequest& request) {
  auto state = server.lock_state();
  state->last_watch = request;
  std::vector<preset_mirror::MirrorSession> sessions;
  for (auto& [id, entry] : state->sessions) {
    if (entry.ready && entry.mirror)
      sessions.push_back({id, &*entry.mirror});
  }
  preset_mirror::set_preset_watch(sessions, request);
}

std::vector<std::string> preset_phone_ids(Server& server) {
  auto state = server.lock_state();
  std::vector<std::string> ids;
  for (const auto& [id, entry] : state->sessions) {
    if (entry.ready && entry.mirror)
      ids.push_back(id);
  }
  return ids;
}

void apply_last_watch(ServerState& state, SessionEntry& entry) {
  if (!entry.mirror || !state.last_watch)
    return;
  (void)preset_mirror::apply_watch_request(*entry.mirror, entry.phone_id, *state.last_watch);
}

}  // namespace ov
