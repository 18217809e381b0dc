// The per-session mirror of a phone's preset editor: what the phone sent last (snapshot,
// interaction, editor catalog), the snapshot being put together from its chunks, and the sending
// sides of the session's watch cell and operation queue.
//
// Locking: a MirrorState lives in the server's session table and is read and changed only under
// the server's one state lock. The watch value it holds is the one the phone's messages are
// checked against; every change of it is also set into the session's watch cell, from which the
// session task (another thread) takes the newest value and writes the watch message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "async/watch.h"
#include "preset_mirror/operation_queue.h"
#include "preset_mirror/records.h"
#include "preset_mirror/watch_state.h"

namespace ov::preset_mirror {

// Frame 76 from the phone: a 4-byte big-endian watch generation, a kind byte, then JSON.
inline constexpr std::size_t kPresetHeaderBytes = 5;
inline constexpr std::size_t kMaxPresetJsonBytes = 4096;
inline constexpr std::size_t kMaxSnapshotBytes = 2'097'152;

enum PresetMessageKind : std::uint8_t {
  kSnapshotMiddle = 0,
  kSnapshotFirst = 1,  // bit 0
  kSnapshotLast = 2,   // bit 1
  kSnapshotWhole = 3,
  kInteraction = 4,
};

class MirrorState {
 public:
  MirrorState(WatchSender<WatchState> watch, OperationSender operations);
  MirrorState(MirrorState&&) noexcept = default;
  MirrorState& operator=(MirrorState&&) noexcept = default;

  // The watch as last stored for this session.
  const WatchState& watch() const { return watch_; }
  // The last accepted snapshot; its editor_catalog is always empty (kept apart below).
  const std::optional<Snapshot>& snapshot() const { return snapshot_; }
  const std::optional<Interaction>& interaction() const { return interaction_; }
  // The editor catalog of the last accepted snapshot that carried one, whatever the watch.
  const std::optional<KeptJson>& editor_catalog() const { return editor_catalog_; }
  // The catalog as the settings window may see it: only while this session is watched.
  const KeptJson* watched_editor_catalog() const;

  // True while a snapshot is being put together from chunks.
  bool assembling() const { return chunks_.has_value(); }
  std::size_t assembled_bytes() const { return chunks_ ? chunks_->size() : 0; }

  // Where accepted edit operations wait for the session task.
  OperationSender& operations() { return operations_; }

  // One frame-76 payload from the phone. True when the mirror changed (a new snapshot, or a new
  // interaction for kind 4); false with nothing visible changed otherwise. Reads a completed
  // snapshot in place: take_message(), read_snapshot() and store_snapshot() in one.
  bool apply_message(std::span<const std::uint8_t> payload);

  // The same in the steps that let the server read a snapshot without its lock. take_message()
  // does everything but reading and storing a completed snapshot, whose text it hands out with
  // the generation it answers; store_snapshot() later stores what was read from that text if
  // the watch still holds for it.
  struct Taken {
    bool changed = false;  // an interaction was stored
    std::optional<std::string> snapshot_text;
    std::uint32_t generation = 0;
  };
  Taken take_message(std::span<const std::uint8_t> payload);

  // What a store leaves behind, for its owner to destroy after the server's lock is released:
  // the snapshot and catalog it replaced, or the refused snapshot.
  struct Dropped {
    std::optional<Snapshot> snapshot;
    std::optional<KeptJson> editor_catalog;
  };
  // True when `snapshot` (read from text that take_message() handed out for `generation`) was
  // stored: the watch is still watching that generation and the document, if any, is the
  // watched one.
  bool store_snapshot(std::uint32_t generation, Snapshot snapshot, Dropped& dropped);

  // Stores `next` as this session's watch and wakes the session task. A new generation first
  // resets the mirror: the chunk buffer and the interaction go; the watched session's snapshot
  // loses its document, error and result (response 0), any other session's snapshot goes
  // whole. The editor catalog stays.
  void store_watch(const WatchState& next);

 private:
  bool apply_interaction(std::string_view json);
  std::optional<std::string> take_snapshot_chunk(std::uint8_t kind, std::string_view json);

  std::optional<Snapshot> snapshot_;
  std::optional<std::string> chunks_;
  std::optional<Interaction> interaction_;
  std::optional<KeptJson> editor_catalog_;
  WatchState watch_;
  WatchSender<WatchState> watch_cell_;
  OperationSender operations_;
};

// A new session's mirror with the receiving ends the session task keeps for itself.
struct NewMirror {
  MirrorState mirror;
  WatchReceiver<WatchState> watch;  // the session writes a watch message for each change
  OperationReceiver operations;     // the session writes {"operation": ...} for each
};

NewMirror new_mirror_state();

// A frame 76 applied whole, the snapshot read in place (the server uses the steps above).
bool apply_mirror_message(MirrorState& mirror, std::span<const std::uint8_t> payload);

// One phone session that holds a mirror: ready, with its table entry's phone id.
struct MirrorSession {
  std::string_view phone_id;
  MirrorState* mirror = nullptr;
};

// Applies the settings window's watch request to one session (the server's state lock held):
// the session of the requested phone watches the preset, every other session stops watching.
// The server also calls it when a mirror session becomes ready, with the last request it kept,
// so that a phone that reconnects while watched is watched again in its new session.
WatchChange apply_watch_request(MirrorState& mirror, std::string_view phone_id,
                                const WatchRequest& request);

// The per-session part of the server's set_preset_watch: the server takes its state lock,
// keeps `request` as the last one and passes every ready session that has a mirror.
void set_preset_watch(std::span<const MirrorSession> sessions, const WatchRequest& request);

}  // namespace ov::preset_mirror
