// Answering the settings window's snapshot record from a stored 2 MiB snapshot. Every call
// writes the record afresh while the server's state lock holds up the phone sessions, so it
// has to cost about what reading the snapshot cost, and must leave nothing behind per call.
//
//   preset_mirror_bench --benchmark_filter='ReadSnapshot$|SnapshotRecord'
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "preset_mirror/mirror_state.h"
#include "preset_mirror/window_records.h"
#include "snapshot_fixture.h"

namespace {

constexpr std::size_t kFixtureBytes = 2'097'152;

// Bytes the allocator hands out now.
std::int64_t bytes_in_use() {
  return static_cast<std::int64_t>(mallinfo2().uordblks);
}

// A mirror that watches the fixture's preset and holds the fixture, sent in 4096-byte chunks.
ov::preset_mirror::NewMirror mirror_holding_fixture(const std::string& text) {
  auto m = ov::preset_mirror::new_mirror_state();
  ov::preset_mirror::apply_watch_request(m.mirror, "A", {"A", "preset-3", false, false});
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    const bool first = at == 0;
    const bool last = at + 4096 >= text.size();
    std::vector<std::uint8_t> p = {0, 0, 0, 1,
                                   static_cast<std::uint8_t>((first ? 1 : 0) | (last ? 2 : 0))};
    const std::string_view chunk = std::string_view(text).substr(at, 4096);
    p.insert(p.end(), chunk.begin(), chunk.end());
    (void)ov::preset_mirror::apply_mirror_message(m.mirror, p);
  }
  return m;
}

void BM_SnapshotRecord(benchmark::State& state) {
  const std::string text = ov::bench::make_snapshot_fixture(kFixtureBytes);
  auto m = mirror_holding_fixture(text);
  if (!m.mirror.snapshot()) {
    state.SkipWithError("fixture not stored");
    return;
  }
  std::size_t record_bytes = 0;
  // One answer first, so that what stays is measured against a warm allocator.
  record_bytes = ov::preset_mirror::mirror_snapshot_json(m.mirror)->size();
  const std::int64_t before = bytes_in_use();
  for (auto _ : state) {
    auto record = ov::preset_mirror::mirror_snapshot_json(m.mirror);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["record_bytes"] = static_cast<double>(record_bytes);
  // What the calls left allocated: none of it may grow with their number.
  state.counters["kept_after_calls_bytes"] = static_cast<double>(bytes_in_use() - before);
}
BENCHMARK(BM_SnapshotRecord)->Unit(benchmark::kMillisecond);

}  // namespace
