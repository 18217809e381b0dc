// Micro-benchmarks of what every phone frame goes through: the frame reader and writer, the
// strict JSON reader, HID decoding with posting into the recorder, and sealing the saved phones.
//
//   micro_bench                                  all of them
//   micro_bench --benchmark_filter=FrameReader   some of them
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "frame/json_message.h"
#include "input/hid_decoder.h"
#include "input/input_thread.h"
#include "json/strict_json.h"
#include "ports/recording_event_poster.h"
#include "snapshot_fixture.h"
#include "store/key_sealer.h"
#include "store/phone.h"

namespace {

// ---- frames ---------------------------------------------------------------------------------

std::vector<std::uint8_t> payload_of(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  // Bytes are the low eight bits of i * 31 + 7: 7, 38, 69 and so on, 255 at i = 8, then 286 wraps
  // to 30 at i = 9. As 31 is odd, the pattern repeats only after 256 bytes.
  for (std::size_t i = 0; i < n; ++i)
    p[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return p;
}

// A stream of frames with payloads of state.range(0) bytes, read through the reader in pieces of
// 16 KiB (one TLS record's worth), as a session's reads deliver them.
void BM_FrameReader(benchmark::State& state) {
  const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> stream;
  // Only whole frames are appended, so the stream ends on a frame boundary at or just past 1 MiB.
  // At three bytes over the payload, 65535-byte payloads give 16 frames of 65538 bytes, 1048608 in
  // all.
  while (stream.size() < (1u << 20)) {
    const auto f = ov::encode_frame(ov::frame_type::hid_report, payload);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  constexpr std::size_t kPiece = 16384;
  std::int64_t frames = 0;
  for (auto _ : state) {
    // A new reader for each pass starts without leftovers from the last one; building it is part
    // of the measured time.
    ov::FrameReader reader;
    std::size_t at = 0;
    std::size_t piece_end = 0;
    while (at < stream.size()) {
      // Both positions start at 0, so the first turn opens the first piece. A new piece opens only
      // when the current one is used up, and the last may be shorter than 16 KiB.
      if (at == piece_end)
        piece_end = std::min(stream.size(), at + kPiece);
      asio::mutable_buffer buffer = reader.next_buffer();
      // The reader decides how much room it offers, and the copy takes the smaller of that and the
      // rest of the piece. It thus never crosses a piece boundary or the stream's end. Progress
      // depends on the buffer not being empty, since at grows only by n.
      const std::size_t n = std::min(buffer.size(), piece_end - at);
      std::memcpy(buffer.data(), stream.data() + at, n);
      reader.commit(n);
      at += n;
      // Asked after each commit, because a piece can complete a frame, end inside one or hold
      // many.
      if (reader.ready()) {
        auto frame = reader.take();
        benchmark::DoNotOptimize(frame);
        ++frames;
      }
    }
  }
  state.SetItemsProcessed(frames);
  // The byte rate covers whole encoded frames, headers included, not just payloads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
// The sizes span both extremes: a 9-byte payload makes a 12-byte frame, over a thousand to a
// piece, while a 65535-byte payload needs at least five pieces.
BENCHMARK(BM_FrameReader)->Arg(9)->Arg(256)->Arg(4096)->Arg(65535);

void BM_FrameWriter(benchmark::State& state) {
  const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes = ov::encode_frame(ov::frame_type::hid_report, payload);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
  // The 3 is what a frame adds to its payload, so a 9-byte payload counts as 12 bytes, in line
  // with the reader's byte rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (payload.size() + 3)));
}
BENCHMARK(BM_FrameWriter)->Arg(9)->Arg(256)->Arg(4096)->Arg(65535);

// ---- strict JSON ----------------------------------------------------------------------------

const std::string kHello =
    R"({"v":3,"id":"0123456789abcdef0123456789abcdef","name":"Pixel 8 Pro","model":"Pixel 8 Pro",)"
    R"("os":"android-14","app":"1.1.0","aid":"7f3a9c1e-5b2d-4e8f-a6c0-1d2e3f4a5b6c",)"
    R"("carries":["keys","pad"],"motion":true,"auto_idle":false,"preset_mirror":"preset_mirror_v1"})";

void BM_JsonHello(benchmark::State& state) {
  // A view of kHello's own characters, so no copying is timed.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kHello.data()),
                                            kHello.size());
  for (auto _ : state) {
    auto parsed = ov::parse_json_message(bytes);
    // A refusal ends the benchmark with an error, so that the speed of rejecting a message is
    // never reported as the speed of parsing it.
    if (!parsed) {
      state.SkipWithError("hello refused");
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHello.size()));
}
BENCHMARK(BM_JsonHello);

void BM_JsonSnapshot2MiB(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count;
  // static builds the large text once for all those calls.
  static const std::string text = ov::bench::make_snapshot_fixture(2'097'152);
  for (auto _ : state) {
    auto parsed = ov::json::read_strict(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonSnapshot2MiB)->Unit(benchmark::kMillisecond);

// ---- HID reports ----------------------------------------------------------------------------

// Two reports that alternate, so that every report changes something.
struct ReportPair {
  std::vector<std::uint8_t> a, b;
};

// The first byte of each report is kind + 1, from 1 for the keyboard to 4 for the gamepad. Any
// kind outside 0 to 2 falls to the gamepad.
ReportPair report_pair(std::int64_t kind) {
  switch (kind) {
    case 0:  // keyboard: shift+a down, then up
      return {{1, 0x02, 0, 4, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}};
    case 1:  // mouse: moves
      // 251 is -5 as a signed byte, so the second move undoes the first.
      return {{2, 0, 5, 251, 0, 0}, {2, 0, 251, 5, 0, 0}};
    case 2:  // consumer: play/pause down, up
      return {{3, 0xCD, 0x00}, {3, 0, 0}};
    default:  // gamepad: stick and A
      return {{4, 200, 128, 128, 128, 0, 0, 8, 1, 0}, {4, 128, 128, 128, 128, 0, 0, 8, 0, 0}};
  }
}

// Indexed by the same argument as report_pair, so the order must match its cases. An argument of 4
// would still get a gamepad pair there but read past the end here.
const char* kReportNames[] = {"keyboard", "mouse", "consumer", "gamepad"};

void BM_HidDecode(benchmark::State& state) {
  const ReportPair r = report_pair(state.range(0));
  // Kept across iterations, so each report is decoded against the state the previous one left.
  ov::input::HidState hid;
  bool flip = false;
  for (auto _ : state) {
    // flip turns true before it is tested, so the first report is a, then b, a and so on.
    auto batch = ov::input::decode_hid_report(hid, (flip = !flip) ? r.a : r.b);
    benchmark::DoNotOptimize(batch);
  }
  state.SetLabel(kReportNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends: 0, 1, 2 and 3.
BENCHMARK(BM_HidDecode)->DenseRange(0, 3);

// The input thread's whole step for one report: the message off the channel's end, decoding,
// posting into the recorder (which keeps each event, as the link host's does).
void BM_HidDecodeAndPost(benchmark::State& state) {
  using namespace ov::input;
  const ReportPair r = report_pair(state.range(0));
  ov::RecordingEventPoster poster;
  // Declared before the worker, and so destroyed after it, because the worker is given this
  // stream's address.
  std::ostringstream diagnostics;
  auto [tx, rx] = make_input_channel();
  InputWorker worker(InputThreadContext{std::move(rx), Injector(poster, steady_clock_source()),
                                        nullptr, nullptr, &diagnostics});
  auto counter = make_input_counter(1);
  bool flip = false;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Raised before the message that carries the same counter is handed over. The loop calls
    // handle directly, so no channel wait is timed.
    counter->in_flight.fetch_add(1);
    worker.handle(InputMessage{HidReport{(flip = !flip) ? r.a : r.b}, counter});
    if (++n % 4096 == 0)
      poster.clear_posted();  // keeps the recorder's memory bounded; amortised over 4096 reports
  }
  state.SetLabel(kReportNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HidDecodeAndPost)->DenseRange(0, 3);

// ---- sealing ----------------------------------------------------------------------------------

std::string phones_text(std::size_t count) {
  std::vector<ov::Phone> phones;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(i);
    // Pads the number in front to 32 characters, the length of the id in kHello: 7 becomes 31
    // letters and a 7, 63 becomes 30 letters and 63. The ids stay distinct and equally long.
    id.insert(0, 32 - id.size(), 'a');
    phones.push_back(ov::Phone{.id = id,
                               .name = "Pixel 8 Pro of someone",
                               .model = "Pixel 8 Pro",
                               .token = std::string(64, 'c'),
                               .paired_at = 1'700'000'000,
                               .last_seen = 1'700'000'100,
                               .bt_name = "Pixel 8 Pro",
                               .bt_bonded = true,
                               .bt_tells_link = true});
  }
  return ov::write_phones_file(phones);
}

void BM_SealPhones(benchmark::State& state) {
  const std::string text = phones_text(static_cast<std::size_t>(state.range(0)));
  // Points into text, which must stay alive and unchanged while the loop runs.
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  ov::FixedKeySealer sealer;
  for (auto _ : state) {
    auto blob = sealer.seal(plain);
    benchmark::DoNotOptimize(blob);
  }
  // The argument counts phones, not bytes, so the size of their text is reported beside the times.
  state.counters["plaintext_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SealPhones)->Arg(4)->Arg(64);

void BM_UnsealPhones(benchmark::State& state) {
  const std::string text = phones_text(static_cast<std::size_t>(state.range(0)));
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  ov::FixedKeySealer sealer;
  // Sealed once outside the loop, so only unsealing is timed, with the same sealer that made the
  // blob.
  const auto blob = sealer.seal(plain);
  // The loop dereferences blob, so a failed seal has to stop here.
  if (!blob) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    auto opened = sealer.unseal(*blob);
    benchmark::DoNotOptimize(opened);
  }
  state.counters["plaintext_bytes"] = static_cast<double>(text.size());
  // Counts plaintext rather than sealed bytes, so the rate compares directly with BM_SealPhones.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UnsealPhones)->Arg(4)->Arg(64);

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main, which also handles
// the --benchmark_filter option.
BENCHMARK_MAIN();
