// A session's preset mirror fed a run of frame-76 payloads: snapshot chunks (first, middle,
// last, whole), interaction updates, messages of another watch generation and watch changes in
// between, as the session task applies them.
//
// Each step is a kind byte, a two-byte length and that much JSON. Kind bits 0 to 2 are the
// message kind (5 to 7 are unknown kinds), bit 3 sends a stale generation, bit 4 changes the
// watch first, bit 5 sends the step's JSON as it is, without the 5-byte header.
#include "fuzz_check.h"
#include "preset_mirror/mirror_state.h"

using namespace ov::preset_mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NewMirror m = new_mirror_state();
  MirrorState& mirror = m.mirror;
  const char* presets[] = {"P", "Q"};
  int watched = 0;
  apply_watch_request(mirror, "A", {"A", presets[watched], false, false});

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at];
    std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
    at += 3;
    length = std::min(length, size - at);
    const std::span<const std::uint8_t> json(data + at, length);
    at += length;

    if (kind & 0x10) {
      watched ^= 1;
      apply_watch_request(mirror, "A", {"A", presets[watched], std::nullopt, (kind & 0x80) != 0});
    }
    std::vector<std::uint8_t> payload;
    if (!(kind & 0x20)) {
      std::uint32_t generation = mirror.watch().generation - ((kind & 0x08) ? 1 : 0);
      payload = {static_cast<std::uint8_t>(generation >> 24),
                 static_cast<std::uint8_t>(generation >> 16),
                 static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation),
                 static_cast<std::uint8_t>(kind & 7)};
    }
    payload.insert(payload.end(), json.begin(), json.end());

    const bool changed = apply_mirror_message(mirror, payload);
    FUZZ_CHECK(mirror.assembled_bytes() <= kMaxSnapshotBytes);
    if (changed && (kind & 7) != kInteraction) {
      FUZZ_CHECK(mirror.snapshot().has_value());
      FUZZ_CHECK(!mirror.snapshot()->editor_catalog.has_value());
      FUZZ_CHECK(!mirror.assembling());
    }
  }
  return 0;
}
