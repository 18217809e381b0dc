/*
 * Filters a phone's messages against the current watch, joins snapshot chunks into one text and
 * stores what was read from it. A payload goes through take_message(), which either applies an
 * interaction at once or hands out a completed text; read_snapshot() parses that text, and
 * store_snapshot() checks the watch again before replacing the stored snapshot. Watch requests
 * come in through apply_watch_request(), and a new generation clears the chunk buffer, so chunks
 * of two generations are not joined.
 */
#include "preset_mirror/mirror_state.h"

#include <utility>

#include "preset_mirror/record_reader.h"

namespace ov::preset_mirror {

MirrorState::MirrorState(WatchSender<WatchState> watch, OperationSender operations)
    : watch_cell_(std::move(watch)), operations_(std::move(operations)) {}

const KeptJson* MirrorState::watched_editor_catalog() const {
  if (!watch_.watching || !editor_catalog_)
    return nullptr;
  return &*editor_catalog_;
}

bool MirrorState::apply_message(std::span<const std::uint8_t> payload) {
  Taken taken = take_message(payload);
  if (!taken.snapshot_text)
    return taken.changed;
  auto read = read_snapshot(*taken.snapshot_text);
  if (!read)
    return false;
  // In this one-call path the replaced or refused values die with this local, before the caller
  // gets its answer.
  Dropped dropped;
  return store_snapshot(taken.generation, std::move(read).value(), dropped);
}

MirrorState::Taken MirrorState::take_message(std::span<const std::uint8_t> payload) {
  Taken taken;
  if (payload.size() < kPresetHeaderBytes)
    return taken;
  // Each byte is widened before its shift: a plain uint8_t would promote to signed int, and a
  // first byte of 128 or more would reach the sign bit. Bytes 1, 0, 0, 1 give 0x01000001.
  const std::uint32_t generation = (std::uint32_t{payload[0]} << 24) |
                                   (std::uint32_t{payload[1]} << 16) |
                                   (std::uint32_t{payload[2]} << 8) | std::uint32_t{payload[3]};
  const std::uint8_t kind = payload[4];
  const std::string_view json(reinterpret_cast<const char*>(payload.data()) + kPresetHeaderBytes,
                              payload.size() - kPresetHeaderBytes);

  // Only what the phone sends for the current watch counts; the generation tells messages of
  // an earlier watch apart.
  if (!watch_.watching || generation != watch_.generation)
    return taken;
  // Kinds above 4 stop here and 4 is handled next, so take_snapshot_chunk() sees only 0 to 3 and
  // its two bit tests cover them all.
  if (json.size() > kMaxPresetJsonBytes || kind > kInteraction)
    return taken;

  if (kind == kInteraction) {
    taken.changed = apply_interaction(json);
    return taken;
  }
  taken.snapshot_text = take_snapshot_chunk(kind, json);
  taken.generation = generation;
  return taken;
}

bool MirrorState::apply_interaction(std::string_view json) {
  auto read = read_interaction(json);
  if (!read)
    return false;
  // Updates can overtake one another only across document revisions; an older one is stale.
  if (interaction_ && interaction_->revision > read->revision)
    return false;
  interaction_ = std::move(read).value();
  return true;
}

std::optional<std::string> MirrorState::take_snapshot_chunk(std::uint8_t kind,
                                                            std::string_view json) {
  const bool first = (kind & kSnapshotFirst) != 0;
  const bool last = (kind & kSnapshotLast) != 0;
  if (first) {
    chunks_.emplace();
    // The whole bound at once: a buffer grown by doubling would copy up to 2 MiB on the
    // network thread, and the pages of one reserved at once are only touched as chunks come.
    chunks_->reserve(last ? json.size() : kMaxSnapshotBytes);
  } else {
    if (!chunks_)
      return std::nullopt;
    // The first chunk needs no such test, as take_message() caps it at 4096 bytes. After the
    // reset, the remaining chunks of an oversized snapshot find no buffer and are ignored.
    if (chunks_->size() + json.size() > kMaxSnapshotBytes) {
      chunks_.reset();
      return std::nullopt;
    }
  }
  chunks_->append(json);
  if (!last)
    return std::nullopt;
  std::optional<std::string> text = std::move(chunks_);
  // A moved-from optional still holds a value. Without this reset assembling() would stay true,
  // and a late chunk would be appended to the leftover string.
  chunks_.reset();
  return text;
}

bool MirrorState::store_snapshot(std::uint32_t generation, Snapshot snapshot, Dropped& dropped) {
  // A watch change since the text was taken makes it an answer to an earlier watch.
  bool accepted = watch_.watching && generation == watch_.generation;
  if (accepted && snapshot.document) {
    // The preset id wins over the preview id. With neither set, a snapshot that carries a document
    // is refused.
    const std::optional<std::string>& watched =
        watch_.preset_id ? watch_.preset_id : watch_.preview_id;
    accepted = watched && snapshot.document->id == *watched;
  }
  if (!accepted) {
    dropped.snapshot = std::move(snapshot);
    return false;
  }
  // A snapshot without a catalog leaves the stored one in place. The reset is needed because the
  // moved-from optional would otherwise still count as present in snapshot_.
  if (snapshot.editor_catalog) {
    dropped.editor_catalog = std::exchange(editor_catalog_, std::move(snapshot.editor_catalog));
    snapshot.editor_catalog.reset();
  }
  dropped.snapshot = std::exchange(snapshot_, std::move(snapshot));
  return true;
}

void MirrorState::store_watch(const WatchState& next) {
  if (compare_watch(watch_, next) == WatchChange::new_generation) {
    chunks_.reset();
    interaction_.reset();
    if (next.watching) {
      if (snapshot_) {
        snapshot_->document.reset();
        snapshot_->error.reset();
        snapshot_->result.reset();
        snapshot_->response = 0;
      }
    } else {
      snapshot_.reset();
    }
  }
  // Replaced only now, because the comparison above needs the old watch.
  watch_ = next;
  // A session task that has already gone stores nothing; its session is ending anyway.
  (void)watch_cell_.set(next);
}

NewMirror new_mirror_state() {
  auto [watch_tx, watch_rx] = make_watch<WatchState>(WatchState{});
  OperationQueue queue = make_operation_queue();
  return NewMirror{MirrorState(std::move(watch_tx), std::move(queue.sender)), std::move(watch_rx),
                   std::move(queue.receiver)};
}

bool apply_mirror_message(MirrorState& mirror, std::span<const std::uint8_t> payload) {
  return mirror.apply_message(payload);
}

WatchChange apply_watch_request(MirrorState& mirror, std::string_view phone_id,
                                const WatchRequest& request) {
  const WatchState next = watch_for_session(request, phone_id, mirror.watch());
  const WatchChange change = compare_watch(mirror.watch(), next);
  // An unchanged watch is not stored again, so repeating a request does not set the session's
  // watch cell.
  if (change != WatchChange::none)
    mirror.store_watch(next);
  return change;
}

void set_preset_watch(std::span<const MirrorSession> sessions, const WatchRequest& request) {
  for (const MirrorSession& session : sessions) {
    if (session.mirror)
      apply_watch_request(*session.mirror, session.phone_id, request);
  }
}

}  // namespace ov::preset_mirror
