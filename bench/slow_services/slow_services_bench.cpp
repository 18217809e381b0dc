// Ping round trips of a connected phone while the program posts notifications to a service that
// answers after 10 s (./dev bench).
//
// The program runs on the recording shell with a HOME of its own, as in its end-to-end tests;
// its notification centre talks to python3-dbusmock's notification service on a private bus
// (a dbus-daemon of this run's own), and its Bluetooth controller address comes from a
// stand-in that takes 3 s and finds none. One phone from the simulator pings over loopback,
// one ping at a time: first on a quiet program, then while other saved phones connect and
// leave every `--cycle-ms`, each arrival posting a "connected" notification and asking for the
// controller address. The whole run is made twice: with the service answering after 10 s (the
// figure) and, as a control, answering at once, so that what the arrivals themselves cost the
// link (their handshakes run on its thread) is told from what the service costs. It prints one
// JSON object: median, 99th percentile and slowest round trips of each phase, when the slow
// ones were sent and how many were answered within 50 ms of an arrival, and whether the slowest
// stayed under 5 ms.
//
//   slow_services_bench [--seconds N] [--cycle-ms N]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bluetooth/bt_devices.h"
#include "bt_system/testing/slow_bluetooth_source.h"
#include "main/program_fixture.h"
#include "notifications/dbus_notification_center.h"
#include "notifications/testing/slow_notification_mock.h"
#include "simulator/phone_sim.h"
#include "testing/private_bus.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPong = 33;
constexpr int kSlowServiceSeconds = 10;
constexpr auto kBluetoothDelay = 3s;
constexpr double kGoalMs = 5;
constexpr int kArrivingPhones = 4;

double millis_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double slowest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct Ping {
  double ms = 0;
  double at_s = 0;  // when it was sent, from the start of its phase
  // From the start of the latest phone's arrival to when it was answered (none: no arrival yet).
  std::optional<double> after_arrival_ms;
};

// A phone's arrival and leaving take the link's thread for a while: its handshake, its welcome
// and the program's work at its session's start and end.
constexpr double kArrivalWindowMs = 50;

nlohmann::ordered_json round_trips(const std::vector<Ping>& pings) {
  std::vector<double> ms;
  int slow = 0;
  int slow_near_arrival = 0;
  // When the slow ones were sent: to set beside the service's answers (every 10 s) and the
  // centre's time-outs.
  auto slow_at = nlohmann::json::array();
  for (const Ping& p : pings) {
    ms.push_back(p.ms);
    if (p.ms < kGoalMs)
      continue;
    ++slow;
    slow_near_arrival += p.after_arrival_ms && *p.after_arrival_ms < kArrivalWindowMs ? 1 : 0;
    slow_at.push_back(std::round(p.at_s * 100) / 100);
  }
  nlohmann::ordered_json j;
  j["pings"] = ms.size();
  j["ping_p50_ms"] = percentile(ms, 0.5);
  j["ping_p99_ms"] = percentile(ms, 0.99);
  j["ping_max_ms"] = slowest(ms);
  j["pings_over_5ms"] = slow;
  j["pings_over_5ms_within_50ms_of_an_arrival"] = slow_near_arrival;
  j["pings_over_5ms_sent_at_s"] = slow_at;
  return j;
}

// Lines of the mock's log ("TIME METHOD ARGS…") that record a call of `method`.
int logged_calls(const std::filesystem::path& log, const std::string& method) {
  std::ifstream in(log);
  int n = 0;
  for (std::string time, name, rest; in >> time >> name && std::getline(in, rest);)
    n += name == method ? 1 : 0;
  return n;
}

// The program on the recording shell (the end-to-end tests' fixture, used outside a test run).
class SlowServicesRun : public ov::app::testing::ProgramFixture {
 public:
  void TestBody() override {}

  // One run with a notification service that answers after `service_seconds` (0: at once).
  nlohmann::ordered_json run(int service_seconds, std::chrono::seconds duration,
                             std::chrono::milliseconds cycle) {
    ov::testing::PrivateBus bus;
    if (!bus.ok())
      return error("no private bus: " + bus.error());
    const auto log = home_ / "notification-service.log";
    auto mock = ov::testing::start_notification_mock(bus, log);
    if (!mock.running() ||
        (service_seconds > 0 &&
         !ov::testing::slow_down_notification_mock(bus.address(), service_seconds)))
      return error("the notification service did not start");
    auto center = ov::DbusNotificationCenter::connect(bus.address());
    if (!center)
      return error("no notification centre: " + center.error().text);

    ov::app::Services services = test_services();
    services.notification_center =
        [center = std::shared_ptr<ov::NotificationCenter>(std::move(*center))] { return center; };
    services.bt_controller_address = ov::bt_controller_address_hook(
        std::make_shared<ov::testing::SlowBluetoothSource>(kBluetoothDelay,
                                                           ov::fail("no Bluetooth controller")));
    services_override_ = std::move(services);
    std::vector<ov::Phone> saved;
    for (const auto& phone : phones_)
      saved.push_back(ov::Phone{phone.id, phone.name, phone.model, token_, 1, 2});
    save_phones(saved);
    start();
    if (!wait_listening())
      return error("the program did not listen");
    // Within the program's first minute: this arrival posts no notice.
    auto pinger = connect(phones_[0]);
    if (!pinger)
      return error("the pinging phone was refused");
    std::vector<Ping> quiet;
    if (!ping_for(*pinger, 2s, quiet))
      return error("a ping went unanswered on the quiet program");

    // Phones arrive and leave while the first one pings.
    std::atomic<bool> stop{false};
    std::atomic<int> arrivals{0};
    std::vector<double> welcome_ms;
    std::thread arriving([&] {
      for (int k = 0; !stop; k = (k + 1) % kArrivingPhones) {
        // Each arrival is a minute after the last, so that each posts its notice.
        now_ += 120;
        const auto started = Clock::now();
        last_arrival_ = started;
        auto conn = connect(phones_[static_cast<std::size_t>(1 + k)]);
        if (conn) {
          welcome_ms.push_back(millis_since(started));
          ++arrivals;
          (void)ov::sim::send_goodbye(*conn);
          conn->close();
        }
        std::this_thread::sleep_for(cycle);
      }
    });
    std::vector<Ping> loaded;
    const bool answered = ping_for(*pinger, duration, loaded);
    stop = true;
    arriving.join();
    (void)ov::sim::send_goodbye(*pinger);

    nlohmann::ordered_json out;
    out["service_answers_after_s"] = service_seconds;
    out["quiet"] = round_trips(quiet);
    out["with_arrivals"] = round_trips(loaded);
    out["arrivals"] = arrivals.load();
    out["arrival_to_welcome_p50_ms"] = percentile(welcome_ms, 0.5);
    out["arrival_to_welcome_max_ms"] = slowest(welcome_ms);
    // The service answers one call at a time: these are the calls it began to answer.
    out["service_calls_received"] = {{"GetCapabilities", logged_calls(log, "GetCapabilities")},
                                     {"Notify", logged_calls(log, "Notify")}};
    if (!answered)
      out["error"] = "a ping went unanswered for 15 s";
    out["met"] = answered && arrivals > 0 && !loaded.empty() &&
                 out["with_arrivals"]["ping_max_ms"].get<double>() < kGoalMs;
    return out;
  }

 private:
  static nlohmann::ordered_json error(const std::string& text) {
    return {{"error", text}, {"met", false}};
  }

  std::unique_ptr<ov::sim::Connection> connect(const ov::sim::SimPhone& phone) {
    auto conn = ov::sim::Connection::open({.port = server().tcp_port.load(),
                                           .pin = server().fingerprint_hex()});
    if (!conn)
      return nullptr;
    auto outcome = ov::sim::connect_known(**conn, phone, token_);
    if (!outcome.accepted ||
        !ov::sim::read_session_start(**conn, false, outcome.first_session_frame))
      return nullptr;
    return std::move(conn).value();
  }

  // One ping at a time for `duration`, with a short pause between; false when one went
  // unanswered for 15 s (a round trip held up for seconds is a figure, not an error).
  bool ping_for(ov::sim::Connection& conn, Clock::duration duration, std::vector<Ping>& pings) {
    const auto began = Clock::now();
    const auto until = began + duration;
    for (std::uint8_t n = 0; Clock::now() < until; ++n) {
      const std::vector<std::uint8_t> tag{0x51, n};
      const auto sent = Clock::now();
      if (!ov::sim::send_ping(conn, tag))
        return false;
      auto pong = ov::sim::read_until(conn, kPong, 15s);
      if (!pong || pong->payload != tag)
        return false;
      Ping ping{millis_since(sent), std::chrono::duration<double>(sent - began).count(), {}};
      if (const auto arrival = last_arrival_.load(); arrival != Clock::time_point())
        ping.after_arrival_ms = millis_since(arrival);
      pings.push_back(ping);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  const std::string token_ = std::string(64, 'd');
  const std::vector<ov::sim::SimPhone> phones_ = [] {
    std::vector<ov::sim::SimPhone> phones;
    for (int i = 0; i <= kArrivingPhones; ++i)
      phones.push_back(ov::sim::SimPhone::random("Bench " + std::to_string(i)));
    return phones;
  }();
  std::atomic<Clock::time_point> last_arrival_{};
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 14;  // more than one answer of the slow service
  int cycle_ms = 250;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--seconds")
      seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--cycle-ms")
      cycle_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  nlohmann::ordered_json out;
  for (const int service_seconds : {kSlowServiceSeconds, 0}) {
    SlowServicesRun run;
    out[service_seconds > 0 ? "slow_notifications" : "prompt_notifications_control"] =
        run.run(service_seconds, std::chrono::seconds(seconds), std::chrono::milliseconds(cycle_ms));
  }
  out["bluetooth_answers_after_s"] = std::chrono::duration<double>(kBluetoothDelay).count();
  out["goal"] = "ping round trip < 5 ms while the notification service answers after 10 s";
  out["met"] = out["slow_notifications"]["met"];
  std::cout << out.dump() << std::endl;
  return out["met"].get<bool>() ? 0 : 1;
}
