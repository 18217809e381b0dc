// The phone link end to end against the bare limit of this machine (./dev bench).
//
// One run starts the real server on loopback with the recording input backend, drives it with
// the phone simulator and, in the same process, measures a bare TLS sink that presents the
// server's own TLS configuration and reads the same frames without looking at them. It prints
// one JSON object: each figure, its baseline, their ratio and the goal.
//
// Throughput is measured twice: "throughput" with the simulator's plain sender (one frame, one
// TLS record, one write), which is the limit of both sides; "capacity" with frames sent
// several to a write, as a busy phone's TLS stack sends them, so that the sender is not the
// limit. "preset_flood" is another phone's ping round trip while one phone sends 2 MiB preset
// snapshots of tiny records back to back; the flooding phone's sender runs at idle priority,
// as its work would run on the phone, and "quiet_*" are the same pings before the flood.
//
//   link_e2e_bench [--reports N] [--datagrams N] [--linkhost PATH] [--only memory|preset_flood]
//   (--only memory: only the link host's memory, idle and with 64 sessions;
//    --only preset_flood: only the pings while a phone floods the preset mirror)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/aes_gcm.h"
#include "crypto/random.h"
#include "input/clock.h"
#include "input/injector.h"
#include "input/input_channel.h"
#include "input/input_thread.h"
#include "keychain/file_keychain.h"
#include "ports/recording_event_poster.h"
#include "server/listener.h"
#include "server/preset_services.h"
#include "server/server.h"
#include "server/test_server.h"
#include "simulator/phone_sim.h"
#include "snapshot_fixture.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Waits (spinning, then yielding) until `ready` holds; false after the time limit.
template <class F>
bool wait_for(F ready, std::chrono::milliseconds limit = 2000ms) {
  const auto until = Clock::now() + limit;
  for (int spins = 0;; ++spins) {
    if (ready())
      return true;
    if (spins > 2000) {
      if (Clock::now() > until)
        return false;
      std::this_thread::yield();
    }
  }
}

// The recorder with a stopwatch: stamps the moment the recorder holds each posted event, and
// which of them was a key-down. Keeps the recorder's list short so that a long run measures the
// link, not a growing vector.
class TimedPoster final : public ov::EventPoster {
 public:
  std::unique_ptr<ov::SystemEvent> make_key_event(std::uint16_t key_code, bool key_down) override {
    auto event = inner_.make_key_event(key_code, key_down);
    if (key_down)
      key_down_event_ = event.get();
    return event;
  }
  std::unique_ptr<ov::SystemEvent> make_mouse_event(std::uint32_t type, ov::Point at,
                                                    std::uint32_t button) override {
    return inner_.make_mouse_event(type, at, button);
  }
  std::unique_ptr<ov::SystemEvent> make_line_scroll_event(std::int32_t a, std::int32_t b,
                                                          std::int32_t c) override {
    return inner_.make_line_scroll_event(a, b, c);
  }
  std::unique_ptr<ov::SystemEvent> make_media_key_event(const ov::MediaKeyEvent& e) override {
    return inner_.make_media_key_event(e);
  }
  void post(ov::SystemEvent& event) override {
    inner_.post(event);
    const std::int64_t at = now_ns();
    if (&event == key_down_event_) {
      key_down_event_ = nullptr;
      key_down_at.store(at);
      key_downs.fetch_add(1);
    }
    if (posted.fetch_add(1) % 4096 == 4095)
      inner_.clear_posted();
  }
  std::optional<ov::Point> cursor_position() override { return inner_.cursor_position(); }
  std::optional<std::vector<ov::DisplayBounds>> active_displays(std::size_t n) override {
    return inner_.active_displays(n);
  }

  std::atomic<std::uint64_t> posted{0};
  std::atomic<std::uint64_t> key_downs{0};
  std::atomic<std::int64_t> key_down_at{0};

 private:
  ov::RecordingEventPoster inner_;
  const ov::SystemEvent* key_down_event_ = nullptr;
};

// The baseline: a TLS sink with the server's TLS configuration that reads whole frames
// (3-byte header, payload) and does nothing with them. One connection at a time.
class BareSink {
 public:
  explicit BareSink(asio::ssl::context& context)
      : context_(context), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    thread_ = std::thread([this] { serve(); });
  }
  ~BareSink() {
    stopping_ = true;
    // Wakes a blocked accept.
    asio::io_context io;
    tcp::socket poke(io);
    asio::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::int64_t> last_frame_at{0};

 private:
  void serve() {
    std::vector<std::uint8_t> payload(65536);
    while (!stopping_) {
      asio::ssl::stream<tcp::socket> stream(io_, context_);
      asio::error_code ec;
      acceptor_.accept(stream.next_layer(), ec);
      if (ec || stopping_)
        continue;
      stream.next_layer().set_option(tcp::no_delay(true), ec);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec)
        continue;
      for (;;) {
        std::array<std::uint8_t, 3> header{};
        if (asio::read(stream, asio::buffer(header), ec) != header.size() || ec)
          break;
        std::size_t length = std::size_t{header[1]} * 256 + header[2];
        if (length > 0 &&
            (asio::read(stream, asio::buffer(payload.data(), length), ec) != length || ec))
          break;
        last_frame_at.store(now_ns());
        frames.fetch_add(1);
      }
    }
  }

  asio::ssl::context& context_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Figure {
  double value = 0;
  double baseline = 0;
};

nlohmann::ordered_json figure_json(const char* unit, Figure f, double goal, bool higher_is_better) {
  nlohmann::ordered_json j;
  j["value"] = f.value;
  j["baseline"] = f.baseline;
  j["unit"] = unit;
  const double ratio = f.baseline > 0 ? f.value / f.baseline : 0;
  j["ratio"] = ratio;
  j["goal"] = (higher_is_better ? ">= " : "<= ") + std::to_string(goal).substr(0, 4);
  j["met"] = higher_is_better ? ratio >= goal : (ratio > 0 && ratio <= goal);
  return j;
}

std::unique_ptr<ov::sim::Connection> open_tls(std::uint16_t port, const std::string& pin = {}) {
  ov::sim::ConnectOptions options;
  options.port = port;
  options.pin = pin;
  options.local_address = "127.0.0.1";
  auto conn = ov::sim::Connection::open(options);
  return conn ? std::move(conn).value() : nullptr;
}

// The in-process link: the real server on loopback and the recording input thread.
struct Link {
  std::filesystem::path folder;
  std::vector<ov::sim::SimPhone> phones;
  std::vector<std::string> tokens;
  TimedPoster poster;
  std::shared_ptr<ov::Server> server;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::thread runtime;
  std::thread input_thread;

  bool start(int phone_count) {
    folder =
        std::filesystem::temp_directory_path() / ("ov-bench-" + ov::to_hex(ov::random_vector(6)));
    std::filesystem::create_directories(folder);
    std::vector<ov::Phone> saved;
    for (int i = 0; i < phone_count; ++i) {
      phones.push_back(ov::sim::SimPhone::random("Bench " + std::to_string(i)));
      tokens.push_back(ov::to_hex(ov::random_vector(32)));
      saved.push_back(ov::testing::saved_phone(phones.back(), tokens.back()));
    }
    ov::PhoneStore store(folder, std::make_unique<ov::FixedKeySealer>(ov::random_vector(32)),
                         saved);
    if (!store.save_phones())
      return false;
    auto [sender, receiver] = ov::input::make_input_channel();
    input_thread = ov::input::start_input_thread(ov::input::InputThreadContext{
        std::move(receiver), ov::input::Injector(poster, ov::input::steady_clock_source()), nullptr,
        nullptr, nullptr});
    ov::ServerOptions options;
    options.bind_address = asio::ip::make_address("127.0.0.1");
    options.session_liveness = 60s;
    ov::ServerConfig config;
    config.name = "Bench Desk";
    config.tcp_port = 0;
    config.udp_port = 0;
    auto created = ov::new_server(std::move(config), std::move(store), std::move(sender), options);
    if (!created)
      return false;
    server = created.value();
    asio::co_spawn(*io, ov::run_server(server, {}), asio::detached);
    runtime = std::thread([this] { io->run(); });
    return wait_for([this] { return server->listening.load(); }, 5000ms);
  }

  void stop() {
    io->stop();
    if (runtime.joinable())
      runtime.join();
    // The sessions' frames hold the server and with it the input channel's sender; once they
    // are gone the input thread ends.
    io.reset();
    server.reset();
    if (input_thread.joinable())
      input_thread.join();
    std::filesystem::remove_all(folder);
  }

  // A saved phone from TCP connect to its greeting.
  std::unique_ptr<ov::sim::Connection> connect(int index, nlohmann::json* motion_key = nullptr) {
    auto conn = open_tls(server->tcp_port, server->fingerprint_hex());
    if (!conn)
      return nullptr;
    auto known = ov::sim::connect_known(*conn, phones[index], tokens[index], false, 2000ms);
    if (!known.accepted)
      return nullptr;
    auto start =
        ov::sim::read_session_start(*conn, phones[index].motion, known.first_session_frame);
    if (!start || start->welcome.is_null())
      return nullptr;
    if (motion_key)
      *motion_key = start->motion_key;
    return conn;
  }
};

const std::vector<std::uint8_t> kKeyDown = ov::sim::keyboard_report(0, {0x04});
const std::vector<std::uint8_t> kKeyUp = ov::sim::keyboard_report(0, {});
const std::vector<std::uint8_t> kMouseRight{2, 0, 1, 0, 0, 0};
const std::vector<std::uint8_t> kMouseLeft{2, 0, 0xff, 0, 0, 0};

// Frame sent to the recorder's key-down; key-ups in between are waited for and not timed.
std::optional<std::vector<double>> link_latency(Link& link, ov::sim::Connection& conn,
                                                int reports) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(reports));
  for (int i = 0; i < reports; ++i) {
    const std::uint64_t downs = link.poster.key_downs.load();
    const std::uint64_t posted = link.poster.posted.load();
    const std::int64_t sent = now_ns();
    if (!ov::sim::send_hid(conn, kKeyDown))
      return std::nullopt;
    if (!wait_for([&] { return link.poster.key_downs.load() > downs; }))
      return std::nullopt;
    micros.push_back(static_cast<double>(link.poster.key_down_at.load() - sent) / 1000.0);
    if (!ov::sim::send_hid(conn, kKeyUp) ||
        !wait_for([&] { return link.poster.posted.load() >= posted + 2; }))
      return std::nullopt;
  }
  return micros;
}

std::optional<std::vector<double>> bare_latency(BareSink& sink, ov::sim::Connection& conn,
                                                int reports) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(reports));
  for (int i = 0; i < reports; ++i) {
    const std::uint64_t frames = sink.frames.load();
    const std::int64_t sent = now_ns();
    if (!ov::sim::send_hid(conn, kKeyDown) ||
        !wait_for([&] { return sink.frames.load() > frames; }))
      return std::nullopt;
    micros.push_back(static_cast<double>(sink.last_frame_at.load() - sent) / 1000.0);
    if (!ov::sim::send_hid(conn, kKeyUp) ||
        !wait_for([&] { return sink.frames.load() > frames + 1; }))
      return std::nullopt;
  }
  return micros;
}

// The input thread's share of the latency: queued on the channel by this thread (as a session
// does) until the recorder holds the key-down; no network, no TLS.
std::optional<std::vector<double>> handoff_latency(int reports) {
  TimedPoster poster;
  auto [sender, receiver] = ov::input::make_input_channel();
  std::thread worker = ov::input::start_input_thread(ov::input::InputThreadContext{
      std::move(receiver), ov::input::Injector(poster, ov::input::steady_clock_source()), nullptr,
      nullptr, nullptr});
  auto counter = ov::input::make_input_counter(1);
  std::vector<double> micros;
  for (int i = 0; i < reports; ++i) {
    const std::uint64_t downs = poster.key_downs.load();
    const std::uint64_t posted = poster.posted.load();
    const std::int64_t sent = now_ns();
    (void)sender.send_session_input(counter, ov::input::HidReport{kKeyDown});
    if (!wait_for([&] { return poster.key_downs.load() > downs; }))
      break;
    micros.push_back(static_cast<double>(poster.key_down_at.load() - sent) / 1000.0);
    (void)sender.send_session_input(counter, ov::input::HidReport{kKeyUp});
    if (!wait_for([&] { return poster.posted.load() >= posted + 2; }))
      break;
  }
  { auto gone = std::move(sender); }
  worker.join();
  if (micros.size() != static_cast<std::size_t>(reports))
    return std::nullopt;
  return micros;
}

const std::vector<std::uint8_t>& throughput_report(std::uint64_t i) {
  static const std::array<const std::vector<std::uint8_t>*, 4> cycle{&kKeyDown, &kMouseRight,
                                                                     &kKeyUp, &kMouseLeft};
  return *cycle[i % 4];
}

// Sends the throughput cycle's reports 0 .. count - 1, `batch` frames to a write (1: the
// simulator's plain sender, one frame to a record and a write); `before(n)` is asked before
// the write that makes n reports sent.
template <class Before>
bool send_reports(ov::sim::Connection& conn, std::uint64_t count, std::uint64_t batch,
                  Before before) {
  std::vector<std::uint8_t> frames;
  for (std::uint64_t i = 0; i < batch; ++i)
    ov::sim::append_frame(frames, 17, throughput_report(i));
  for (std::uint64_t sent = 0; sent < count; sent += batch) {
    if (!before(sent + batch))
      return false;
    if (batch == 1 ? !ov::sim::send_hid(conn, throughput_report(sent)) : !conn.send_frames(frames))
      return false;
  }
  return true;
}

// Keyboard and mouse reports (one posted event each) kept at most `window` ahead of the
// recorder, below the session's in-flight limit of 256. `count` is a multiple of `batch`,
// which is a multiple of the cycle (or 1).
std::optional<double> link_throughput(Link& link, ov::sim::Connection& conn, std::uint64_t count,
                                      std::uint64_t window, std::uint64_t batch) {
  const std::uint64_t base = link.poster.posted.load();
  const auto started = Clock::now();
  auto in_window = [&](std::uint64_t sent) {
    return sent <= window ||
           wait_for([&] { return link.poster.posted.load() - base + window >= sent; });
  };
  if (!send_reports(conn, count, batch, in_window) ||
      !wait_for([&] { return link.poster.posted.load() - base >= count; }))
    return std::nullopt;
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // A session that ended with "input_busy" answers no ping.
  std::vector<std::uint8_t> tag{0x42};
  if (!ov::sim::send_ping(conn, tag) || !ov::sim::read_until(conn, 33, 2000ms))
    return std::nullopt;
  return static_cast<double>(count) / seconds;
}

std::optional<double> bare_throughput(BareSink& sink, ov::sim::Connection& conn,
                                      std::uint64_t count, std::uint64_t batch) {
  const std::uint64_t base = sink.frames.load();
  const auto started = Clock::now();
  if (!send_reports(conn, count, batch, [](std::uint64_t) { return true; }) ||
      !wait_for([&] { return sink.frames.load() - base >= count; }, 10000ms))
    return std::nullopt;
  return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - started).count();
}

constexpr std::uint64_t kCapacityBatch = 16;  // frames to one write; a multiple of the cycle

double millis_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Where a saved phone's connect time goes, in rounds of their own after the figure: TCP and
// TLS, the hello to its reply, the proof to the welcome. A diagnostic, not a figure.
std::optional<nlohmann::ordered_json> connect_phases(Link& link, int index, int rounds) {
  std::vector<double> tls_ms, hello_ms, welcome_ms;
  for (int i = 0; i < rounds; ++i) {
    auto started = Clock::now();
    auto conn = open_tls(link.server->tcp_port, link.server->fingerprint_hex());
    if (!conn)
      return std::nullopt;
    tls_ms.push_back(millis_since(started));
    started = Clock::now();
    auto hello = ov::sim::say_hello(*conn, link.phones[index]);
    if (hello.hello_reply.is_null())
      return std::nullopt;
    hello_ms.push_back(millis_since(started));
    started = Clock::now();
    const std::string mac =
        ov::sim::known_phone_mac(link.tokens[index], hello.hello_reply.value("nonce", ""),
                                 conn->fingerprint(), link.phones[index].id);
    if (!conn->send_json(3, {{"mac", mac}}))
      return std::nullopt;
    auto start = ov::sim::read_session_start(*conn, link.phones[index].motion);
    if (!start || start->welcome.is_null())
      return std::nullopt;
    welcome_ms.push_back(millis_since(started));
    (void)ov::sim::send_goodbye(*conn);
    conn->close();
  }
  nlohmann::ordered_json j;
  j["tcp_tls"] = percentile(tls_ms, 0.5);
  j["hello_to_reply"] = percentile(hello_ms, 0.5);
  j["proof_to_welcome"] = percentile(welcome_ms, 0.5);
  return j;
}

// One phone sends 2 MiB snapshots of tiny records (every dense shape in turn) back to back,
// each as its 4096-byte chunks in large writes; another phone meanwhile pings, one ping at a
// time, for `duration`. With `answer_watch` false the snapshots carry a generation the watch
// does not have, so the same bytes arrive and are dropped unread: a control for the share of
// reading them.
std::optional<nlohmann::ordered_json> ping_during_snapshots(Link& link, int flooder, int pinger,
                                                            std::chrono::milliseconds duration,
                                                            bool answer_watch) {
  link.server->preset_mirror = true;
  link.phones[flooder].preset_mirror = "preset_mirror_v1";
  ov::preset_mirror::WatchRequest request;
  request.phone_id = link.phones[flooder].id;
  request.preset_id = "P";
  ov::set_preset_watch(*link.server, request);
  auto events = link.server->subscribe_events();
  auto flood = link.connect(flooder);
  auto pings = link.connect(pinger);
  if (!flood || !pings)
    return std::nullopt;
  auto watch = ov::sim::read_until(*flood, 76, 2000ms);
  if (!watch)
    return std::nullopt;
  const auto generation = watch->json()["watch"].value("generation", 0u) + (answer_watch ? 0 : 1);

  std::vector<std::vector<std::uint8_t>> snapshots;
  for (std::string_view shape : ov::bench::dense_snapshot_shapes()) {
    const std::string text = ov::bench::make_dense_snapshot(shape, 2'097'152);
    std::vector<std::uint8_t> frames;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
      const std::uint8_t kind =
          static_cast<std::uint8_t>((at == 0 ? 1 : 0) | (at + 4096 >= text.size() ? 2 : 0));
      std::vector<std::uint8_t> payload{
          static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
          static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation), kind};
      const std::string_view chunk = std::string_view(text).substr(at, 4096);
      payload.insert(payload.end(), chunk.begin(), chunk.end());
      ov::sim::append_frame(frames, 76, payload);
    }
    snapshots.push_back(std::move(frames));
  }

  // The pings alone first, as a control: what this machine's scheduling costs them anyway.
  std::vector<double> quiet_ms;
  const auto quiet_until = Clock::now() + duration / 3;
  for (std::uint8_t n = 0; Clock::now() < quiet_until; ++n) {
    const std::vector<std::uint8_t> tag{0x51, n};
    const auto started = Clock::now();
    if (!ov::sim::send_ping(*pings, tag) || !ov::sim::read_until(*pings, 33, 2000ms))
      return std::nullopt;
    quiet_ms.push_back(millis_since(started));
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> stored{0};
  std::thread counter([&] {
    while (!stop) {
      auto event = events.wait_for(20ms);
      if (event && std::holds_alternative<ov::events::PresetsChanged>(*event))
        ++stored;
    }
  });
  std::thread sender([&] {
    // The flooding phone's own work (encrypting and sending 2 MiB at a time) would run on its
    // own processor, not this computer's: it gets only the time that the link and the other
    // phone leave, so that it cannot keep either of them waiting for a processor.
    sched_param none{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    constexpr std::size_t kWrite = 65536;
    while (!stop) {
      const auto& frames = snapshots[sent % snapshots.size()];
      for (std::size_t at = 0; at < frames.size() && !stop; at += kWrite) {
        if (!flood->send_frames(
                std::span(frames).subspan(at, std::min(kWrite, frames.size() - at))))
          return;
      }
      ++sent;
    }
  });
  std::vector<double> rtt_ms;
  const auto until = Clock::now() + duration;
  bool lost = false;
  for (std::uint8_t n = 0; Clock::now() < until; ++n) {
    const std::vector<std::uint8_t> tag{0x50, n};
    const auto started = Clock::now();
    auto pong = ov::sim::send_ping(*pings, tag) ? ov::sim::read_until(*pings, 33, 2000ms)
                                                : ov::Result<ov::sim::Frame>(ov::fail("send"));
    if (!pong || pong->payload != tag) {
      lost = true;
      break;
    }
    rtt_ms.push_back(millis_since(started));
  }
  stop = true;
  sender.join();
  counter.join();
  (void)ov::sim::send_goodbye(*flood);
  (void)ov::sim::send_goodbye(*pings);
  if (lost || rtt_ms.empty())
    return std::nullopt;
  nlohmann::ordered_json j;
  j["ping_p50_ms"] = percentile(rtt_ms, 0.5);
  j["ping_p99_ms"] = percentile(rtt_ms, 0.99);
  j["ping_p999_ms"] = percentile(rtt_ms, 0.999);
  j["ping_max_ms"] = *std::max_element(rtt_ms.begin(), rtt_ms.end());
  j["pings_over_5ms"] =
      std::count_if(rtt_ms.begin(), rtt_ms.end(), [](double t) { return t >= 5; });
  j["pings"] = rtt_ms.size();
  j["snapshots_sent"] = sent.load();
  j["snapshots_stored"] = stored.load();
  j["quiet_ping_p99_ms"] = percentile(quiet_ms, 0.99);
  j["quiet_ping_p999_ms"] = percentile(quiet_ms, 0.999);
  j["quiet_ping_max_ms"] = *std::max_element(quiet_ms.begin(), quiet_ms.end());
  j["quiet_pings_over_5ms"] =
      std::count_if(quiet_ms.begin(), quiet_ms.end(), [](double t) { return t >= 5; });
  j["quiet_pings"] = quiet_ms.size();
  j["goal"] = "ping round trip < 5 ms";
  j["met"] = *std::max_element(rtt_ms.begin(), rtt_ms.end()) < 5;
  return j;
}

// Motion: the server's datagram handler (find the session, check the sender, open, read the
// samples, queue) against bare opens of a datagram of the same size.
struct MotionFigures {
  double handled_per_s = 0;
  double opens_per_s = 0;
  double checked_per_s = 0;
  std::uint64_t queued = 0;
  std::uint64_t checked = 0;
  std::uint64_t count = 0;
  std::size_t size = 0;
};

std::optional<MotionFigures> motion(Link& link, int phone, std::uint64_t count) {
  nlohmann::json key;
  auto conn = link.connect(phone, &key);
  if (!conn || key.is_null())
    return std::nullopt;
  std::vector<std::vector<std::uint8_t>> datagrams;
  datagrams.reserve(count);
  const std::array<std::array<std::uint8_t, 5>, 1> body{{{0, 1, 0, 0, 0}}};
  for (std::uint64_t i = 0; i < count; ++i)
    datagrams.push_back(ov::sim::motion_datagram(key, i + 1, body));
  if (datagrams.front().empty())
    return std::nullopt;
  MotionFigures out;
  out.count = count;
  out.size = datagrams.front().size();
  const auto sender = asio::ip::make_address("127.0.0.1");
  auto started = Clock::now();
  for (const auto& d : datagrams)
    out.queued += ov::handle_motion_datagram(*link.server, d, sender) ? 1 : 0;
  out.handled_per_s = static_cast<double>(count) / (millis_since(started) / 1000.0);

  // Diagnostic: the same datagrams without the hand-off to the input thread, to tell the
  // channel's share from the handler's own.
  started = Clock::now();
  for (const auto& d : datagrams)
    out.checked += ov::check_motion_datagram(*link.server, d, sender) ? 1 : 0;
  out.checked_per_s = static_cast<double>(count) / (millis_since(started) / 1000.0);

  auto raw_key = ov::from_hex(key["key"].get<std::string>());
  auto cipher = ov::Aes256Gcm::make(raw_key ? *raw_key : std::vector<std::uint8_t>(32));
  if (!cipher)
    return std::nullopt;
  std::uint64_t opened = 0;
  started = Clock::now();
  for (const auto& d : datagrams) {
    std::array<std::uint8_t, 12> nonce{};
    std::copy(d.begin() + 12, d.begin() + 20, nonce.begin() + 4);
    auto plain = cipher->open(nonce, std::span(d).first(20), std::span(d).subspan(20));
    opened += plain ? 1 : 0;
  }
  out.opens_per_s = static_cast<double>(count) / (millis_since(started) / 1000.0);
  if (opened != count)
    return std::nullopt;
  (void)ov::sim::send_goodbye(*conn);
  return out;
}

// Another phone's pings while one phone floods the preset mirror, with the same snapshots
// dropped unread as a control, into out["preset_flood"].
void preset_flood_figures(Link& link, nlohmann::ordered_json& out,
                          std::vector<std::string>& errors) {
  std::cerr << "link_e2e_bench: preset flood" << std::endl;
  if (auto flood = ping_during_snapshots(link, 4, 5, 3000ms, true))
    out["preset_flood"] = *flood;
  else
    errors.push_back("preset flood: no sessions, or a ping went unanswered");
  if (auto control = ping_during_snapshots(link, 4, 5, 3000ms, false)) {
    for (const char* key : {"ping_p99_ms", "ping_p999_ms", "ping_max_ms", "pings_over_5ms"})
      out["preset_flood"]["unread_" + std::string(key)] = (*control)[key];
  }
}

// Memory of the link host as its own process ---------------------------------------------

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6));
  }
  return -1;
}

struct MemoryFigures {
  long idle_kib = 0;
  long with_sessions_kib = 0;
  int sessions = 0;
};

std::optional<MemoryFigures> linkhost_memory(const std::string& program, int sessions) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ov-bench-host-" + ov::to_hex(ov::random_vector(6)));
  const auto data = folder / "data";
  const auto keys = folder / "keychain";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(keys);
  std::vector<ov::sim::SimPhone> phones;
  std::vector<std::string> tokens;
  {
    std::vector<ov::Phone> saved;
    for (int i = 0; i < sessions; ++i) {
      phones.push_back(ov::sim::SimPhone::random("Host " + std::to_string(i)));
      tokens.push_back(ov::to_hex(ov::random_vector(32)));
      saved.push_back(ov::testing::saved_phone(phones.back(), tokens.back()));
    }
    auto keychain = std::make_shared<ov::keychain::FileKeychain>(keys);
    ov::PhoneStore store(data, std::make_unique<ov::KeychainSealer>(keychain), saved);
    if (!store.save_phones())
      return std::nullopt;
  }

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0)
    return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]})
      close(fd);
    std::vector<std::string> args{
        program,      "--data", data.string(), "--keychain", keys.string(), "--tcp-port", "0",
        "--udp-port", "0",      "--name",      "Bench Host", "--input",     "recording"};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The first line is {"ready":...}; every later line is read and dropped so that the host
  // never blocks on its output.
  std::string buffer;
  nlohmann::json ready;
  char chunk[4096];
  while (ready.is_null()) {
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0)
      break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
      ready = nlohmann::json::parse(buffer.substr(0, newline), nullptr, false);
      if (!ready.contains("ready"))
        ready = nullptr;
      buffer.erase(0, newline + 1);
    }
  }
  std::thread drain([fd = out[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
  });

  std::optional<MemoryFigures> result;
  if (!ready.is_null()) {
    const auto port = ready["ready"]["tcp"].get<std::uint16_t>();
    const auto pin = ready["ready"]["fingerprint"].get<std::string>();
    std::this_thread::sleep_for(300ms);
    MemoryFigures m;
    m.idle_kib = resident_kib(pid);
    std::vector<std::unique_ptr<ov::sim::Connection>> conns;
    for (int i = 0; i < sessions; ++i) {
      auto conn = open_tls(port, pin);
      if (!conn)
        break;
      auto known = ov::sim::connect_known(*conn, phones[i], tokens[i], false, 2000ms);
      auto start = ov::sim::read_session_start(*conn, false, known.first_session_frame);
      if (!known.accepted || !start)
        break;
      conns.push_back(std::move(conn));
    }
    m.sessions = static_cast<int>(conns.size());
    std::this_thread::sleep_for(300ms);
    m.with_sessions_kib = resident_kib(pid);
    if (m.sessions == sessions)
      result = m;
    const char quit[] = "quit\n";
    (void)!write(in[1], quit, sizeof quit - 1);
  }
  close(in[1]);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(50ms);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  drain.join();
  close(out[0]);
  std::filesystem::remove_all(folder);
  return result;
}

// The link host's memory as its own process, idle and with 64 sessions, into out["memory"].
void memory_figures(const std::string& linkhost, nlohmann::ordered_json& out,
                    std::vector<std::string>& errors) {
  std::cerr << "link_e2e_bench: memory" << std::endl;
  if (auto m = linkhost_memory(linkhost, 64)) {
    nlohmann::ordered_json j;
    j["idle_kib"] = m->idle_kib;
    j["with_sessions_kib"] = m->with_sessions_kib;
    j["sessions"] = m->sessions;
    const double per_session =
        static_cast<double>(m->with_sessions_kib - m->idle_kib) / m->sessions;
    j["per_session_kib"] = per_session;
    j["goal"] = "idle < 10240 KiB, < 64 KiB per session";
    j["met"] = m->idle_kib < 10240 && per_session < 64;
    out["memory"] = j;
  } else {
    errors.push_back("memory: the link host did not serve 64 sessions");
  }
}

// Prints the figures, with the errors if there were any; the exit status.
int print_figures(nlohmann::ordered_json& out, const std::vector<std::string>& errors) {
  if (!errors.empty())
    out["errors"] = errors;
  std::cout << out.dump() << std::endl;
  return errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 10'000;
  std::uint64_t datagrams = 200'000;
  std::string linkhost = LINKHOST_PATH;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--reports")
      reports = std::max(10, std::atoi(argv[i + 1]));
    else if (key == "--datagrams")
      datagrams = std::max(1000, std::atoi(argv[i + 1]));
    else if (key == "--linkhost")
      linkhost = argv[i + 1];
    else if (key == "--only")
      only = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);

  if (!only.empty() && only != "memory" && only != "preset_flood") {
    std::cerr << "link_e2e_bench: --only memory or --only preset_flood" << std::endl;
    return 2;
  }
  if (only == "memory") {
    nlohmann::ordered_json out;
    std::vector<std::string> errors;
    memory_figures(linkhost, out, errors);
    return print_figures(out, errors);
  }

  nlohmann::ordered_json out;
  std::vector<std::string> errors;
  Link link;
  if (!link.start(6)) {
    std::cout << nlohmann::json{{"error", "the server did not start"}}.dump() << std::endl;
    return 1;
  }
  if (only == "preset_flood") {
    preset_flood_figures(link, out, errors);
    link.stop();
    return print_figures(out, errors);
  }
  auto bare_sink = std::make_unique<BareSink>(link.server->tls_context());
  BareSink& sink = *bare_sink;

  // Latency.
  std::cerr << "link_e2e_bench: latency" << std::endl;
  {
    auto phone = link.connect(0);
    auto bare = open_tls(sink.port());
    if (!phone || !bare) {
      errors.push_back("latency: no connection");
    } else {
      (void)link_latency(link, *phone, reports / 10 + 10);  // warm-up
      (void)bare_latency(sink, *bare, reports / 10 + 10);
      auto l = link_latency(link, *phone, reports);
      auto b = bare_latency(sink, *bare, reports);
      if (!l || !b) {
        errors.push_back("latency: a frame was lost");
      } else {
        out["latency_p50"] =
            figure_json("us", {percentile(*l, 0.5), percentile(*b, 0.5)}, 1.5, false);
        out["latency_p99"] =
            figure_json("us", {percentile(*l, 0.99), percentile(*b, 0.99)}, 3, false);
        out["latency_p50"]["reports"] = reports;
        if (auto h = handoff_latency(reports)) {
          out["latency_p50"]["input_thread_handoff"] = percentile(*h, 0.5);
          out["latency_p99"]["input_thread_handoff"] = percentile(*h, 0.99);
        }
      }
      (void)ov::sim::send_goodbye(*phone);
    }
  }

  // Throughput, with the plain sender, then the capacity: the same frames, several to a write.
  for (const auto& [name, batch] :
       {std::pair<std::string, std::uint64_t>{"throughput", 1}, {"capacity", kCapacityBatch}}) {
    std::cerr << "link_e2e_bench: " << name << std::endl;
    const std::uint64_t count = static_cast<std::uint64_t>(reports) * 20 / batch * batch;
    auto phone = link.connect(1);
    auto bare = open_tls(sink.port());
    if (!phone || !bare) {
      errors.push_back(name + ": no connection");
    } else {
      auto l = link_throughput(link, *phone, count, 192, batch);
      auto b = bare_throughput(sink, *bare, count, batch);
      if (!l || !b) {
        errors.push_back(name + (l ? ": bare sink stalled" : ": session ended or stalled"));
      } else {
        out[name] = figure_json("reports/s", {*l, *b}, 0.5, true);
        out[name]["reports"] = count;
        out[name]["frames_per_write"] = batch;
        out[name]["window"] = 192;
        out[name]["note"] =
            "the link decodes each report, hands it to the input thread and posts it; the bare "
            "sink only reads the frames";
      }
      (void)ov::sim::send_goodbye(*phone);
    }
  }

  // Connect.
  std::cerr << "link_e2e_bench: connect" << std::endl;
  {
    const int rounds = 200;
    std::vector<double> link_ms, bare_ms;
    for (int i = 0; i < rounds; ++i) {
      auto started = Clock::now();
      auto phone = link.connect(2);
      if (!phone) {
        errors.push_back("connect: a saved phone was refused");
        break;
      }
      link_ms.push_back(millis_since(started));
      (void)ov::sim::send_goodbye(*phone);
      phone->close();
      started = Clock::now();
      auto bare = open_tls(sink.port());
      if (!bare) {
        errors.push_back("connect: the bare handshake failed");
        break;
      }
      bare_ms.push_back(millis_since(started));
    }
    if (link_ms.size() == rounds && bare_ms.size() == rounds) {
      out["connect"] =
          figure_json("ms", {percentile(link_ms, 0.5), percentile(bare_ms, 0.5)}, 1.3, false);
      out["connect"]["p99"] = percentile(link_ms, 0.99);
      out["connect"]["baseline_p99"] = percentile(bare_ms, 0.99);
      if (auto phases = connect_phases(link, 2, rounds)) {
        out["connect"]["phases_p50_ms"] = *phases;
        // What the protocol adds to a TLS handshake: two request-answer exchanges, the hello
        // (its reply carries the nonce the proof signs) and the proof (answered by the
        // welcome). The figure without them says what is left for the link's own overhead.
        const double exchanges =
            (*phases)["hello_to_reply"].get<double>() + (*phases)["proof_to_welcome"].get<double>();
        const double bare = percentile(bare_ms, 0.5);
        out["connect"]["protocol_exchanges_p50_ms"] = exchanges;
        out["connect"]["ratio_without_protocol_exchanges"] =
            bare > 0 ? (percentile(link_ms, 0.5) - exchanges) / bare : 0;
        out["connect"]["note"] =
            "a connect is the TLS handshake and then the hello and proof exchanges, two round "
            "trips a bare TLS handshake does not make";
      }
    }
  }

  // Motion.
  std::cerr << "link_e2e_bench: motion" << std::endl;
  link.phones[3].motion = true;
  if (auto m = motion(link, 3, datagrams)) {
    out["motion"] = figure_json("datagrams/s", {m->handled_per_s, m->opens_per_s}, 0.5, true);
    out["motion"]["datagram_bytes"] = m->size;
    out["motion"]["queued"] = m->queued;
    out["motion"]["datagrams"] = m->count;
    out["motion"]["checked_without_handoff_per_s"] = m->checked_per_s;
    out["motion"]["checked"] = m->checked;
    out["motion"]["handoff_ns"] = 1e9 / m->handled_per_s - 1e9 / m->checked_per_s;
    out["motion"]["note"] =
        "a datagram that finds 128 of its session's messages in flight is dropped before it is "
        "opened: the faster the input thread takes them, the more are opened and queued "
        "(queued) and the lower the rate, so the figure moves with how the two threads are "
        "scheduled; handoff_ns is negative when most are dropped";
  } else {
    errors.push_back("motion: no motion session");
  }
  preset_flood_figures(link, out, errors);

  bare_sink.reset();
  link.stop();

  // Memory.
  memory_figures(linkhost, out, errors);

  return print_figures(out, errors);
}
