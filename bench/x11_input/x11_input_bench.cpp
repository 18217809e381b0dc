// The time from a phone's frame to the X server having the event (./dev bench): the simulator
// sends a HID report over the real link, the input thread posts it through XTest on a virtual
// display of the benchmark's own, and a focused window receives it. Each report is sent once
// the one before it arrived. It prints one JSON object with p50 and p99 in microseconds for
// key presses and for pointer moves.
//
//   x11_input_bench [--reports N]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "input/input_thread.h"
#include "server/test_server.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"
#include "testing/input_window.h"
#include "testing/virtual_display.h"
#include "x11/x11_event_poster.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ov::testing::WindowEvent;

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

nlohmann::ordered_json figure(const std::vector<double>& micros) {
  nlohmann::ordered_json f;
  f["unit"] = "us";
  f["p50"] = percentile(micros, 0.5);
  f["p99"] = percentile(micros, 0.99);
  f["reports"] = micros.size();
  return f;
}

// Sends each report in turn and times it to the window event that `arrived` matches; the
// reports in `untimed` go in between and are waited for without being timed.
using Match = std::function<bool(const WindowEvent&)>;

std::optional<std::vector<double>> time_reports(ov::sim::Connection& conn,
                                                ov::testing::InputWindow& window, int count,
                                                const std::vector<std::uint8_t>& timed,
                                                const std::vector<std::uint8_t>& untimed,
                                                Match arrived, Match settled) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    if (!ov::sim::send_hid(conn, timed))
      return std::nullopt;
    auto e = window.wait_for(arrived, 2s);
    if (!e)
      return std::nullopt;
    micros.push_back(std::chrono::duration<double, std::micro>(e->received - sent).count());
    if (!ov::sim::send_hid(conn, untimed) || !window.wait_for(settled, 2s))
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
  ov::x11::X11EventPoster poster(std::move(posting).value());

  const auto folder =
      std::filesystem::temp_directory_path() / ("ov-x11-bench-" + ov::to_hex(ov::random_vector(6)));
  std::filesystem::create_directories(folder);
  auto phone = ov::sim::SimPhone::random("Bench Phone");
  const std::string token = ov::to_hex(ov::random_vector(32));
  ov::PhoneStore store(folder, std::make_unique<ov::FixedKeySealer>(ov::random_vector(32)),
                       {ov::testing::saved_phone(phone, token)});
  if (!store.save_phones())
    return fail("phones not saved");
  auto [sender, receiver] = ov::input::make_input_channel();
  std::thread input_thread = ov::input::start_input_thread(ov::input::InputThreadContext{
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
    return fail(created.error().text);
  auto running = std::make_unique<ov::testing::RunningServer>();
  if (!running->start(created.value()))
    return fail("the server did not listen");

  nlohmann::ordered_json out;
  {
    auto conn = ov::sim::Connection::open(ov::testing::connect_options(*created.value()));
    if (!conn)
      return fail("no connection");
    auto known = ov::sim::connect_known(**conn, phone, token, false, 2000ms);
    if (!known.accepted || !ov::sim::read_session_start(**conn, false, known.first_session_frame))
      return fail("no session");

    auto key = [](WindowEvent::Kind kind) {
      return std::function<bool(const WindowEvent&)>(
          [kind](const WindowEvent& e) { return e.kind == kind && e.key_code == 38; });
    };
    const std::function<bool(const WindowEvent&)> motion = [](const WindowEvent& e) {
      return e.kind == WindowEvent::Kind::motion;
    };
    const auto a_down = ov::sim::keyboard_report(0, {4});
    const auto a_up = ov::sim::keyboard_report(0);
    (void)time_reports(**conn, window, reports / 10 + 10, a_down, a_up,
                       key(WindowEvent::Kind::key_press), key(WindowEvent::Kind::key_release));
    auto keys = time_reports(**conn, window, reports, a_down, a_up,
                             key(WindowEvent::Kind::key_press), key(WindowEvent::Kind::key_release));
    if (!keys)
      return fail("a key report was lost");
    out["x11_input"]["key_press"] = figure(*keys);

    // One point right, then one back: slow moves, so the pointer never reaches an edge.
    const std::vector<std::uint8_t> right{2, 0, 1, 0, 0, 0}, left{2, 0, 0xff, 0, 0, 0};
    auto moves = time_reports(**conn, window, reports, right, left, motion, motion);
    if (!moves)
      return fail("a motion report was lost");
    out["x11_input"]["pointer_move"] = figure(*moves);
    (void)ov::sim::send_goodbye(**conn);
  }
  running.reset();
  created = ov::fail("done");  // the last holder of the server and its input sender
  input_thread.join();
  std::filesystem::remove_all(folder);
  std::cout << out.dump() << std::endl;
  return 0;
}
