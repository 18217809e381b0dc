// The time from a phone's frame to the X server having the event (./dev bench): the simulator
// sends a HID report over the real link, the input thread posts it through XTest on a virtual
// display of the benchmark's own, and a focused window receives it. Each timed report is sent
// a millisecond after the last event before it arrived, as a phone's reports come (a fast
// stream of moves is one every 4 to 16 ms), so every thread on the path has gone idle as it
// would have between a phone's reports. It prints one JSON object with p50 and p99 in
// microseconds for key presses and for pointer moves, and beside them the two bare legs that
// any such path is made of, measured in the same run with the same rest before each report,
// interleaved with it in rounds so that the machine's load weighs on all alike:
//   - the X leg: XTestFakeKeyEvent or XTestFakeMotionEvent on a connection of its own, flushed,
//     to the event at the same window;
//   - the TLS leg: the same report frame over loopback TLS, with the server's own TLS
//     configuration, to a sink thread that has read it whole.
// The goal: each p50 at most 1.5 times the sum of the two bare p50s. "stages" breaks each
// figure down (input_stages.h): link, channel, input-thread wake-up, poster and the X server.
// "back_to_back" has the same figures with each report sent as soon as the one before it
// arrived, not judged: there the bare legs' threads rest a few microseconds between reports and
// the path's four threads (link, input, X server, window) several times as long, and on a
// virtual machine a thread wakes slower the longer it slept (input_legs.h, rest()).
// "bare_thread_wake" and "bare_thread_wake_other_processor", not judged, time the one hop the
// path makes that the bare legs do not (input_legs.h, BareWake).
//
//   x11_input_bench [--reports N]
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "input/input_thread.h"
#include "input_legs/input_legs.h"
#include "input_stages.h"
#include "server/test_server.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "testing/input_window.h"
#include "testing/virtual_display.h"
#include "x11/x11_event_poster.h"
#include "x11/x11_library.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ov::bench::append;
using ov::bench::BareTlsSink;
using ov::bench::figure;
using ov::bench::percentile;
using ov::bench::time_bare_tls;
using ov::testing::WindowEvent;

// Sends each report in turn and times it to the window event that `arrived` matches; the
// reports in `untimed` go in between and are waited for without being timed.
using Match = std::function<bool(const WindowEvent&)>;

// `stages` gets the breakdown of each.
std::optional<std::vector<double>> time_reports(
    ov::sim::Connection& conn, ov::testing::InputWindow& window, ov::bench::StageClock& stamps,
    int count, const std::vector<std::uint8_t>& timed, const std::vector<std::uint8_t>& untimed,
    Match arrived, Match settled, ov::bench::StageBreakdown* stages, Clock::duration quiet) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ov::bench::rest(quiet);
    stamps.arm();
    const auto sent = Clock::now();
    if (!ov::sim::send_hid(conn, timed))
      return std::nullopt;
    auto e = window.wait_for(arrived, 2s);
    if (!e)
      return std::nullopt;
    micros.push_back(std::chrono::duration<double, std::micro>(e->received - sent).count());
    if (stages && !stages->add(stamps, sent, e->received))
      return std::nullopt;
    if (!ov::sim::send_hid(conn, untimed) || !window.wait_for(settled, 2s))
      return std::nullopt;
  }
  return micros;
}

// The X leg alone: `press` fakes the input on a connection of its own and flushes; timed to
// the window event that `arrived` matches, then `undo` is posted untimed. `quiet` as above.
std::optional<std::vector<double>> time_bare_x(ov::x11::Connection& x,
                                               ov::testing::InputWindow& window, int count,
                                               const std::function<void(_XDisplay*)>& press,
                                               const std::function<void(_XDisplay*)>& undo,
                                               Match arrived, Match settled,
                                               Clock::duration quiet) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ov::bench::rest(quiet);
    const auto sent = Clock::now();
    press(x.display());
    ov::x11::xlib().XFlush(x.display());
    auto e = window.wait_for(arrived, 2s);
    if (!e)
      return std::nullopt;
    micros.push_back(std::chrono::duration<double, std::micro>(e->received - sent).count());
    undo(x.display());
    ov::x11::xlib().XFlush(x.display());
    if (!window.wait_for(settled, 2s))
      return std::nullopt;
  }
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 2000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--reports")
      reports = std::max(10, std::atoi(argv[i + 1]));
  signal(SIGPIPE, SIG_IGN);

  auto fail = [](const std::string& why) {
    std::cout << nlohmann::json{{"x11_input", {{"error", why}}}}.dump() << std::endl;
    return 1;
  };
  ov::testing::VirtualDisplay display;
  if (!display.ok())
    return fail(display.error());
  ov::testing::InputWindow window(display.name());
  auto posting = ov::x11::Connection::open(display.name());
  if (!window.ok() || !posting)
    return fail("no X connection");
  ov::x11::X11EventPoster x11_poster(std::move(posting).value());
  ov::bench::StageClock stamps;
  ov::bench::StampingPoster poster(x11_poster, stamps);

  const auto folder =
      std::filesystem::temp_directory_path() / ("ov-x11-bench-" + ov::to_hex(ov::random_vector(6)));
  std::filesystem::create_directories(folder);
  auto phone = ov::sim::SimPhone::random("Bench Phone");
  const std::string token = ov::to_hex(ov::random_vector(32));
  ov::PhoneStore store(folder, std::make_unique<ov::FixedKeySealer>(ov::random_vector(32)),
                       {ov::testing::saved_phone(phone, token)});
  if (!store.save_phones())
    return fail("phones not saved");
  auto [sender, receiver] = ov::input::make_input_channel(&stamps);
  std::thread input_thread = ov::input::start_input_thread(ov::input::InputThreadContext{
      std::move(receiver), ov::input::Injector(poster, ov::input::steady_clock_source()), nullptr,
      nullptr, nullptr});
  // Ends once the server, its last sender, is gone: also on an early return.
  struct JoinAtExit {
    std::thread& thread;
    ~JoinAtExit() {
      if (thread.joinable())
        thread.join();
    }
  } join_input{input_thread};
  ov::ServerOptions options;
  options.bind_address = asio::ip::make_address("127.0.0.1");
  options.session_liveness = 60s;
  ov::ServerConfig config;
  config.name = "Bench Desk";
  config.tcp_port = 0;
  config.udp_port = 0;
  auto created = ov::new_server(std::move(config), std::move(store), std::move(sender), options);
  if (!created)
    return fail(created.error().text);
  auto running = std::make_unique<ov::testing::RunningServer>();
  if (!running->start(created.value()))
    return fail("the server did not listen");

  nlohmann::ordered_json out;
  // The measuring runs in here: what stops it early is said once the server, the input thread
  // and the display have ended, so that no failure leaves a display server behind.
  const std::string lost = [&]() -> std::string {
    auto conn = ov::sim::Connection::open(ov::testing::connect_options(*created.value()));
    if (!conn)
      return "no connection";
    auto known = ov::sim::connect_known(**conn, phone, token, false, 2000ms);
    if (!known.accepted || !ov::sim::read_session_start(**conn, false, known.first_session_frame))
      return "no session";

    auto key = [](WindowEvent::Kind kind) {
      return std::function<bool(const WindowEvent&)>(
          [kind](const WindowEvent& e) { return e.kind == kind && e.key_code == 38; });
    };
    const std::function<bool(const WindowEvent&)> motion = [](const WindowEvent& e) {
      return e.kind == WindowEvent::Kind::motion;
    };
    const auto a_down = ov::sim::keyboard_report(0, {4});
    const auto a_up = ov::sim::keyboard_report(0);
    // One point right, then one back: slow moves, so the pointer never reaches an edge.
    const std::vector<std::uint8_t> right{2, 0, 1, 0, 0, 0}, left{2, 0, 0xff, 0, 0, 0};

    auto bare_x = ov::x11::Connection::open(display.name());
    if (!bare_x)
      return "no X connection for the bare leg";
    BareTlsSink sink(created.value()->tls_context());
    ov::sim::ConnectOptions tls_options;
    tls_options.port = sink.port();
    tls_options.local_address = "127.0.0.1";
    auto bare_tls = ov::sim::Connection::open(tls_options);
    if (!bare_tls)
      return "no bare TLS connection";
    std::uint64_t sink_frames = 0;
    auto x_key = [](bool down) {
      return [down](_XDisplay* d) { ov::x11::xlib().XTestFakeKeyEvent(d, 38, down, CurrentTime); };
    };
    // The bare motion leg moves one point from where the pointer is, as the link's moves do;
    // each pair of moves (the link's too) ends where it began.
    int pointer_x = 0, pointer_y = 0;
    {
      Window root = 0, child = 0;
      int wx = 0, wy = 0;
      unsigned mask = 0;
      ov::x11::xlib().XQueryPointer(bare_x->display(), DefaultRootWindow(bare_x->display()), &root,
                                    &child, &pointer_x, &pointer_y, &wx, &wy, &mask);
    }
    auto x_move = [&](int dx) {
      return [&, dx](_XDisplay* d) {
        pointer_x += dx;
        ov::x11::xlib().XTestFakeMotionEvent(d, -1, pointer_x, pointer_y, CurrentTime);
      };
    };

    // The figures of one way of pacing the reports.
    struct Regime {
      Clock::duration quiet;
      std::vector<double> keys, moves, x_keys, x_moves, tls;
      ov::bench::StageBreakdown key_stages, move_stages;
    };
    Regime paced{1ms}, back_to_back{Clock::duration::zero()};
    // One round of every leg; what never arrived, or nothing.
    auto measure = [&](Regime& r, int n, bool counted) -> std::string {
      auto k = time_reports(**conn, window, stamps, n, a_down, a_up,
                            key(WindowEvent::Kind::key_press), key(WindowEvent::Kind::key_release),
                            counted ? &r.key_stages : nullptr, r.quiet);
      auto xk = time_bare_x(*bare_x, window, n, x_key(true), x_key(false),
                            key(WindowEvent::Kind::key_press), key(WindowEvent::Kind::key_release),
                            r.quiet);
      auto m = time_reports(**conn, window, stamps, n, right, left, motion, motion,
                            counted ? &r.move_stages : nullptr, r.quiet);
      auto xm = time_bare_x(*bare_x, window, n, x_move(1), x_move(-1), motion, motion, r.quiet);
      auto t = time_bare_tls(sink, **bare_tls, sink_frames, n, a_down, r.quiet);
      if (!k || !m)
        return "a report was lost";
      if (!xk || !xm)
        return "a bare X event was lost";
      if (!t)
        return "a bare TLS frame was lost";
      if (counted) {
        append(r.keys, *k);
        append(r.x_keys, *xk);
        append(r.moves, *m);
        append(r.x_moves, *xm);
        append(r.tls, *t);
      }
      return "";
    };
    constexpr int kRounds = 10;
    const int per_round = std::max(1, reports / kRounds);
    // One way of pacing after the other: a virtual machine's idle processors adapt to how long
    // they have been sleeping lately, so rounds of the two ways interleaved would each change
    // what the other measures.
    for (Regime* r : {&back_to_back, &paced}) {
      for (int round = -1; round < kRounds; ++round) {
        // Round -1 warms every path up and is not counted.
        const int n = round < 0 ? per_round / 2 + 10 : per_round;
        if (auto missing = measure(*r, n, round >= 0); !missing.empty())
          return missing;
      }
    }
    (*bare_tls)->close();  // the sink's thread ends with the connection
    // The hop alone, after the rounds: among them, its pinned threads would change how the
    // processors sleep, and with it what the rounds measure.
    std::vector<double> hops, far_hops;
    {
      ov::bench::BareWake hop;
      hops = hop.time(reports, paced.quiet);
    }
    if (auto two = ov::bench::BareWake::two_processors()) {
      ov::bench::BareWake hop(two);
      far_hops = hop.time(reports, paced.quiet);
    }

    auto judged = [](const std::vector<double>& link, const std::vector<double>& x_leg,
                     const std::vector<double>& tls) {
      nlohmann::ordered_json f = figure(link);
      const double bare = percentile(tls, 0.5) + percentile(x_leg, 0.5);
      f["bare_p50"] = bare;
      f["ratio"] = bare > 0 ? percentile(link, 0.5) / bare : 0;
      f["met"] = percentile(link, 0.5) <= 1.5 * bare;
      return f;
    };
    auto figures = [&](const Regime& r, nlohmann::ordered_json& to) {
      to["key_press"] = judged(r.keys, r.x_keys, r.tls);
      to["key_press"]["stages"] = r.key_stages.report();
      to["pointer_move"] = judged(r.moves, r.x_moves, r.tls);
      to["pointer_move"]["stages"] = r.move_stages.report();
      to["bare_xtest_key"] = figure(r.x_keys);
      to["bare_xtest_motion"] = figure(r.x_moves);
      to["bare_tls_one_way"] = figure(r.tls);
    };
    auto& x11 = out["x11_input"];
    x11["rest_before_each_report_us"] =
        std::chrono::duration<double, std::micro>(paced.quiet).count();
    figures(paced, x11);
    x11["goal"] = "p50 <= 1.5 x (bare TLS one-way p50 + bare XTest p50)";
    x11["bare_thread_wake"] = figure(hops);
    if (!far_hops.empty())
      x11["bare_thread_wake_other_processor"] = figure(far_hops);
    x11["note"] =
        "the path hands each report from the link's thread to the input thread, a hop neither "
        "bare leg makes: its channel and wake_up stages. bare_thread_wake is that hop between "
        "two threads the scheduler may put on one processor, bare_thread_wake_other_processor "
        "the same hop to a thread asleep on another, idle processor, where the scheduler wakes "
        "the input thread when the processor it last ran on is idle";
    figures(back_to_back, x11["back_to_back"]);
    x11["back_to_back"]["key_press"].erase("met");
    x11["back_to_back"]["pointer_move"].erase("met");
    x11["back_to_back"]["note"] =
        "not judged: sent as soon as the one before arrived, the bare legs' threads rest a few "
        "microseconds and the path's several times as long, and a thread that slept longer "
        "wakes slower";
    (void)ov::sim::send_goodbye(**conn);
    return "";
  }();
  running.reset();
  created = ov::fail("done");  // the last holder of the server and its input sender
  input_thread.join();
  std::filesystem::remove_all(folder);
  if (!lost.empty())
    return fail(lost);
  std::cout << out.dump() << std::endl;
  return 0;
}
