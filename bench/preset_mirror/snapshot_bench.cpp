// Time and peak heap of reading a 2 MiB preset snapshot. A phone's read holds up that phone's
// session and one worker thread, so it has to stay short and small.
//
//   preset_mirror_bench                      the dense shapes, each in a fresh process, as one
//                                            JSON line; then all benchmarks
//   preset_mirror_bench --benchmark_filter=ReadSnapshot
//   preset_mirror_bench --one SHAPE          one read of one shape in this process
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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
void* counted_aligned_alloc(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  void* p = std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align);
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
// Lists of megabytes come on 2 MiB boundaries (huge pages); they count as much as the rest.
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_aligned_alloc(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_aligned_alloc(n, a);
}
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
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

// The dense shapes in the steady state of a warm allocator; the figures that count come from
// fresh processes (fresh_figures below).
void BM_ReadDenseSnapshot(benchmark::State& state) {
  const std::string_view shape =
      ov::bench::dense_snapshot_shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(shape));
  const std::string text = ov::bench::make_dense_snapshot(shape, kFixtureBytes);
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
BENCHMARK(BM_ReadDenseSnapshot)
    ->DenseRange(0, static_cast<int>(ov::bench::dense_snapshot_shapes().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// ---- fresh processes ---------------------------------------------------------------------

constexpr double kGoalMs = 20;
constexpr double kGoalHeapRatio = 16;
constexpr int kFreshRuns = 3;

// Page faults of this process so far: in a fresh process most of a dense read's time can be
// the kernel's, handing out the pages that the records fill.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Processor time of this process so far (user and system), in milliseconds: on a busy machine
// the wall time of a read also holds the time it waited for a processor.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One read of one shape (or "fixture") in this process: time, including freeing the result,
// and peak heap above the text itself.
int read_once(std::string_view shape) {
  const std::string text = shape == "fixture" ? fixture()
                                              : ov::bench::make_dense_snapshot(shape, kFixtureBytes);
  PeakHeap heap;
  const long faults_before = minor_faults();
  const double cpu_before = cpu_ms();
  const auto started = std::chrono::steady_clock::now();
  bool ok = false;
  {
    auto r = ov::preset_mirror::read_snapshot(text);
    ok = r.ok();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
          .count();
  const long faults = minor_faults() - faults_before;
  const double cpu = cpu_ms() - cpu_before;
  std::cout << nlohmann::json{{"ok", ok},
                              {"ms", ms},
                              {"cpu_ms", cpu},
                              {"page_faults", faults},
                              {"input_bytes", text.size()},
                              {"peak_heap_bytes", heap.above_start()}}
                   .dump()
            << std::endl;
  return ok ? 0 : 1;
}

// Runs `--one shape` in a child process and reads its line.
std::optional<nlohmann::json> run_fresh(const char* self, std::string_view shape) {
  int out[2];
  if (pipe(out) != 0)
    return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string name(shape);
    char one[] = "--one";
    char* argv[] = {const_cast<char*>(self), one, name.data(), nullptr};
    execv(self, argv);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  auto line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded() || !line.value("ok", false))
    return std::nullopt;
  return line;
}

nlohmann::ordered_json fresh_figures(const char* self) {
  nlohmann::ordered_json out;
  std::vector<std::string_view> shapes(ov::bench::dense_snapshot_shapes().begin(),
                                       ov::bench::dense_snapshot_shapes().end());
  shapes.push_back("fixture");
  bool all_met = true;
  for (std::string_view shape : shapes) {
    std::vector<double> ms;
    std::vector<long> faults;
    std::vector<double> cpu;
    double worst_ratio = 0;
    double bytes = 0;
    for (int i = 0; i < kFreshRuns; ++i) {
      auto line = run_fresh(self, shape);
      if (!line) {
        out[std::string(shape)] = {{"error", "not read"}};
        all_met = false;
        break;
      }
      ms.push_back((*line)["ms"].get<double>());
      faults.push_back((*line)["page_faults"].get<long>());
      cpu.push_back((*line)["cpu_ms"].get<double>());
      bytes = (*line)["input_bytes"].get<double>();
      worst_ratio =
          std::max(worst_ratio, (*line)["peak_heap_bytes"].get<double>() / std::max(bytes, 1.0));
    }
    if (ms.size() != kFreshRuns)
      continue;
    const bool met = *std::max_element(ms.begin(), ms.end()) < kGoalMs &&
                     worst_ratio < kGoalHeapRatio;
    all_met = all_met && met;
    nlohmann::ordered_json j;
    j["input_bytes"] = bytes;
    j["ms"] = ms;
    j["page_faults"] = faults;
    j["cpu_ms"] = cpu;
    j["peak_heap_ratio"] = worst_ratio;
    j["met"] = met;
    out[std::string(shape)] = j;
  }
  out["goal"] = "each read < 20 ms, peak heap < 16x the snapshot, in a fresh process";
  out["met"] = all_met;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--one")
    return read_once(argv[2]);
  bool filtered = false;
  for (int i = 1; i < argc; ++i)
    filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
  if (!filtered)
    std::cout << nlohmann::ordered_json{{"fresh_process_reads", fresh_figures("/proc/self/exe")}}.dump()
              << std::endl;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
