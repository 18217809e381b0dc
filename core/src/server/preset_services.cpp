/*
 * Takes preset frames from a phone into its session's mirror and passes the settings window's
 * watch request on to the mirrors. A frame is handled in two spells under the state lock, with the
 * read of a finished snapshot between them on the reader thread. The session is therefore looked
 * up again after the wait, and the generation taken in the first spell goes along with the result.
 * The watch request stays in the server state, where apply_last_watch finds it for a later
 * session.
 */
#include "server/preset_services.h"

#include <memory>
#include <utility>

#include "async/oneshot.h"
#include "preset_mirror/mirror_state.h"
#include "preset_mirror/record_reader.h"

namespace ov {
namespace {

// The pointer leads into the session table, so it is good only while the caller keeps the state
// lock. An entry with a different session_id belongs to another session of the same phone and
// counts as no mirror.
preset_mirror::MirrorState* session_mirror(ServerState& state, std::string_view phone_id,
                                           std::uint64_t session_id) {
  auto it = state.sessions.find(std::string(phone_id));
  if (it == state.sessions.end() || it->second.session_id != session_id || !it->second.ready ||
      !it->second.mirror) {
    return nullptr;
  }
  return &*it->second.mirror;
}

// Reads the snapshot text on the preset reader thread; none when it is not a snapshot. The
// text is freed there too.
asio::awaitable<std::optional<preset_mirror::Snapshot>> read_on_reader_thread(
    Server& server, std::string text) {
  using Read = std::optional<preset_mirror::Snapshot>;
  auto [tx, rx] = make_oneshot<Read>();
  // Both captures sit behind shared_ptr, so a copy of the closure copies two pointers and not the
  // text.
  auto job = [sender = std::make_shared<OneshotSender<Read>>(std::move(tx)),
              text = std::make_shared<std::string>(std::move(text))] {
    auto read = preset_mirror::read_snapshot(*text);
    (void)sender->send(read ? Read(std::move(read).value()) : Read());
  };
  server.preset_reader().post(std::move(job));
  // Nothing received and a received but empty Read both come out as nullopt.
  auto received = co_await rx.receive();
  if (!received)
    co_return std::nullopt;
  co_return std::move(received).value();
}

}  // namespace

asio::awaitable<void> receive_preset_frame(Server& server, std::string_view phone_id,
                                           std::uint64_t session_id,
                                           std::span<const std::uint8_t> payload) {
  preset_mirror::MirrorState::Taken taken;
  {
    // The block ends before the co_await below: a mutex held across it would stall the other users
    // of the state for the whole read.
    auto state = server.lock_state();
    auto* mirror = session_mirror(*state, phone_id, session_id);
    if (!mirror)
      co_return;
    taken = mirror->take_message(payload);
    if (taken.changed)
      server.publish(events::PresetInteraction{});
  }
  if (!taken.snapshot_text)
    co_return;

  auto read = co_await read_on_reader_thread(server, std::move(*taken.snapshot_text));
  if (!read)
    co_return;
  auto dropped = std::make_shared<preset_mirror::MirrorState::Dropped>();
  {
    auto state = server.lock_state();
    // The session may have ended during the read, so the earlier pointer is not used again.
    // Without a mirror the snapshot goes to `dropped`.
    auto* mirror = session_mirror(*state, phone_id, session_id);
    if (mirror && mirror->store_snapshot(taken.generation, std::move(*read), *dropped))
      server.publish(events::PresetsChanged{});
    else if (!mirror)
      dropped->snapshot = std::move(read);
  }
  // What the store replaced or refused can be as large as what was read: it goes on the reader
  // thread too, after the lock.
  server.preset_reader().post([dropped = std::move(dropped)] {});
}

void set_preset_watch(Server& server, const preset_mirror::WatchRequest& request) {
  auto state = server.lock_state();
  // Kept under the same lock as the walk below, so a session turning ready is either seen here or
  // finds the new request.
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
