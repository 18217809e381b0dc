// The settings window's edit operation: read from the input, then checked against a mirror
// that holds a small snapshot. An operation that reads comes back the same from its message
// form, and one that is queued fits in a frame.
#include "fuzz_check.h"
#include "preset_mirror/edit_relay.h"
#include "preset_mirror/operation.h"

namespace {

using namespace ov::preset_mirror;

std::vector<std::uint8_t> snapshot_frame(std::uint32_t generation) {
  constexpr std::string_view kSnapshot =
      R"({"library":[{"id":"P","name":"Main"},{"id":"Q","name":"Q"}],"browse_supported":true,)"
      R"("document":{"id":"P","revision":7,"columns":4,"rows":2,"widgets":[]},)"
      R"("action_palette":[{"type":"KEY","label":"M","icon":"","action":"macro"}]})";
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(generation >> 24),
                                 static_cast<std::uint8_t>(generation >> 16),
                                 static_cast<std::uint8_t>(generation >> 8),
                                 static_cast<std::uint8_t>(generation), kSnapshotWhole};
  p.insert(p.end(), kSnapshot.begin(), kSnapshot.end());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto operation = read_operation_text(ov::fuzz::as_text({data, size}));
  if (!operation.ok())
    return 0;
  auto again = read_operation_text(operation_json(*operation).dump());
  FUZZ_CHECK(again.ok() && *again == *operation);

  for (bool preview : {false, true}) {
    NewMirror m = new_mirror_state();
    (void)apply_watch_request(m.mirror, "A", WatchRequest{"A", "P", std::nullopt, preview});
    FUZZ_CHECK(apply_mirror_message(m.mirror, snapshot_frame(m.mirror.watch().generation)));
    if (relay_operation(m.mirror, *operation)) {
      auto queued = m.operations.take();
      FUZZ_CHECK(queued.ok());
      const auto message = nlohmann::json{{"operation", *queued}}.dump();
      FUZZ_CHECK(message.size() <= 65535);
    }
  }
  return 0;
}
