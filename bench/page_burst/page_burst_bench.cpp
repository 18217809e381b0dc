// Ping round trips of a connected phone while the settings page posts a burst of large calls
// (./dev bench).
//
// The program is its test build, on this run's display, with a HOME of its own and a saved
// phone, driven as its end-to-end tests drive it: the phone from the simulator over loopback,
// the page's calls through the test build's page-script pipe. One phone pings, one ping at a
// time: first on a quiet program, then while the page posts 64 calls of just under 4 MiB each
// (the page channel's limit) without waiting for their answers, which keeps the main thread
// busy for seconds. The phone link runs on its own thread and must not notice: the goal is a
// slowest round trip under 5 ms during the burst. It prints one JSON object: median, 99th
// percentile and slowest round trips of each phase, how many pings were answered, how long
// the burst took, and whether the goal was met.
//
// Without DISPLAY the benchmark runs itself again under xvfb-run.
//   page_burst_bench
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/program_run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPong = 33;
constexpr double kGoalMs = 5;
constexpr int kCalls = 64;
// Just under the page channel's 4 MiB, with room for the call's name and envelope.
constexpr std::size_t kCallBytes = 4 * 1024 * 1024 - 1024;

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

nlohmann::ordered_json summary(const std::vector<double>& ms) {
  return {{"pings", ms.size()},
          {"p50_ms", percentile(ms, 0.5)},
          {"p99_ms", percentile(ms, 0.99)},
          {"slowest_ms", ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end())}};
}

class PageBurst : public ov::app::e2e::ScriptedRun {
 public:
  void TestBody() override {}

  int measure() {
    SetUp();
    if (IsSkipped() || HasFatalFailure())
      return 1;
    prepare_saved_phone();
    auto env = sink_env();
    for (auto& e : script_env())
      env.push_back(e);
    const pid_t pid = launch({}, env);
    if (!started() || !answers_discovery()) {
      std::cerr << "the program did not start\n" << stderr_of(0);
      return 1;
    }
    wait_page();
    auto conn = connect_saved_phone();
    if (!conn)
      return 1;

    std::atomic<int> phase{0};  // 0 quiet, 1 burst, 2 stop
    std::vector<double> quiet, burst;
    std::atomic<bool> failed{false};
    std::thread pinger([&] {
      while (phase.load() != 2) {
        const int now = phase.load();
        const auto sent = Clock::now();
        if (!ov::sim::send_ping(*conn, std::vector<std::uint8_t>{1, 2, 3, 4}) ||
            !ov::sim::read_until(*conn, kPong, 15s)) {
          failed = true;
          return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        (now == 0 ? quiet : burst).push_back(ms);
        std::this_thread::sleep_for(2ms);
      }
    });
    std::this_thread::sleep_for(2s);

    phase = 1;
    const auto burst_start = Clock::now();
    // The calls are posted at once and answered whenever the program gets to them; the page
    // notes when the last one was.
    const std::string started_burst = script(
        "window.__burstDone = false; const big = 'a'.repeat(" + std::to_string(kCallBytes) +
        "); const calls = []; for (let i = 0; i < " + std::to_string(kCalls) +
        "; ++i) calls.push(window.__ORVANEL__.invoke('set_notifications', {on: true, pad: big})"
        ".catch(() => null)); Promise.allSettled(calls).then(() => { window.__burstDone = true; });"
        " return calls.length;");
    bool done = false;
    ov::app::e2e::eventually([&] { return done = script("return window.__burstDone;") == "ok true"; }, 120s);
    const double burst_s = std::chrono::duration<double>(Clock::now() - burst_start).count();
    std::this_thread::sleep_for(500ms);
    phase = 2;
    pinger.join();

    ::kill(pid, SIGTERM);
    (void)wait_exit(pid);

    const bool met = !failed && !burst.empty() &&
                     *std::max_element(burst.begin(), burst.end()) < kGoalMs;
    nlohmann::ordered_json out = {
        {"calls", kCalls},
        {"call_bytes", kCallBytes},
        {"burst_started", started_burst},
        {"burst_answered", done},
        {"burst_s", burst_s},
        {"quiet", summary(quiet)},
        {"during_burst", summary(burst)},
        {"ping_failed", failed.load()},
        {"goal_ms", kGoalMs},
        {"goal_met", met},
    };
    std::cout << out.dump(2) << std::endl;
    return met ? 0 : 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1920x1080x24 -nolisten tcp")};
    for (int i = 0; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::cerr << "page_burst_bench: needs a display or xvfb-run\n";
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  PageBurst bench;
  return bench.measure();
}
