// Time and peak heap of reading a 2 MiB preset snapshot. The read runs under the server's one
// state lock (every phone session waits for it meanwhile), so it has to stay short.
//
//   preset_mirror_bench                      all benchmarks
//   preset_mirror_bench --benchmark_filter=ReadSnapshot
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/strict_json.h"
#include "preset_mirror/mirror_state.h"
#include "preset_mirror/record_reader.h"
#include "snapshot_fixture.h"

// ---- heap accounting: live bytes and their high-water mark ---------------------------------

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
  if (!p)
    return;
  const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p)
    g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p)
    throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void counted_free(void* p) {
  note_free(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

constexpr std::size_t kFixtureBytes = 2'097'152;

const std::string& fixture() {
  static const std::string text = ov::bench::make_snapshot_fixture(kFixtureBytes);
  return text;
}

// Peak heap above what was live when the measured step began, in bytes.
class PeakHeap {
 public:
  PeakHeap() : base_(g_live.load()) { g_peak.store(base_); }
  std::int64_t above_start() const { return g_peak.load() - base_; }

 private:
  std::int64_t base_;
};

void report(benchmark::State& state, std::int64_t peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fixture().size()));
  state.counters["input_bytes"] = static_cast<double>(fixture().size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// The step that matters: the assembled text read into the records.
void BM_ReadSnapshot(benchmark::State& state) {
  const std::string& text = fixture();
  std::int64_t peak = 0;
  for (auto _ : state) {
    PeakHeap heap;
    auto r = ov::preset_mirror::read_snapshot(text);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    peak = std::max(peak, heap.above_start());
  }
  report(state, peak);
}
BENCHMARK(BM_ReadSnapshot)->Unit(benchmark::kMillisecond);

// The whole path of one snapshot: 512 frames of 4096 bytes assembled, read and stored.
void BM_ApplySnapshotChunks(benchmark::State& state) {
  const std::string& text = fixture();
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    const bool first = at == 0;
    const bool last = at + 4096 >= text.size();
    std::vector<std::uint8_t> p = {0, 0, 0, 1,
                                   static_cast<std::uint8_t>((first ? 1 : 0) | (last ? 2 : 0))};
    const std::string_view chunk = std::string_view(text).substr(at, 4096);
    p.insert(p.end(), chunk.begin(), chunk.end());
    frames.push_back(std::move(p));
  }
  auto m = ov::preset_mirror::new_mirror_state();
  ov::preset_mirror::apply_watch_request(m.mirror, "A", {"A", "preset-3", false, false});
  std::int64_t peak = 0;
  for (auto _ : state) {
    PeakHeap heap;
    bool stored = false;
    for (const auto& f : frames)
      stored = ov::preset_mirror::apply_mirror_message(m.mirror, f);
    if (!stored) {
      state.SkipWithError("snapshot not stored");
      return;
    }
    peak = std::max(peak, heap.above_start());
  }
  report(state, peak);
}
BENCHMARK(BM_ApplySnapshotChunks)->Unit(benchmark::kMillisecond);

// For comparison: the same text read into a generic tree by the strict reader (nlohmann).
void BM_StrictJsonTree(benchmark::State& state) {
  const std::string& text = fixture();
  std::int64_t peak = 0;
  for (auto _ : state) {
    PeakHeap heap;
    auto r = ov::json::read_strict(text, {.max_depth = 127, .refuse_duplicate_keys = false});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    peak = std::max(peak, heap.above_start());
  }
  report(state, peak);
}
BENCHMARK(BM_StrictJsonTree)->Unit(benchmark::kMillisecond);

// Worst cases for the reader: 2 MiB of small records (no long pictures), and 2 MiB of small
// objects inside the editor catalog, which is kept as a generic tree.
std::string dense(bool in_catalog) {
  std::string s = in_catalog ? R"({"library":[],"editor_catalog":[)"
                             : R"({"library":[],"document":{"id":"P","revision":1,"columns":9,)"
                               R"("rows":9,"widgets":[)";
  const std::string item = in_catalog ? R"({"id":"i","n":12,"on":true})"
                                      : R"({"id":"w","label":"A","col":1,"row":2,"cols":1,)"
                                        R"("rows":1,"key":{"label":"K","shortcut":"","keyboard":)"
                                        R"(true,"icon":"","fill":"","show_label":true}})";
  const std::string end = in_catalog ? "]}" : "]}}";
  bool first = true;
  while (s.size() + item.size() + 1 + end.size() <= kFixtureBytes) {
    if (!first) s += ',';
    first = false;
    s += item;
  }
  s += end;
  return s;
}

void BM_ReadDenseSnapshot(benchmark::State& state) {
  const std::string text = dense(state.range(0) != 0);
  std::int64_t peak = 0;
  for (auto _ : state) {
    PeakHeap heap;
    auto r = ov::preset_mirror::read_snapshot(text);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    peak = std::max(peak, heap.above_start());
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_ReadDenseSnapshot)->ArgName("catalog")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
