// The time from a phone's frame to a native Wayland window having the event (./dev bench): the
// simulator sends a key report over the real link to orvanel-linkhost, a program of a headless
// GNOME session of the benchmark's own (mutter, xdg-desktop-portal with the GNOME backend, the
// consent dialog answered as a person would), which posts it through the RemoteDesktop portal;
// the window notes when it came. Each report is sent once the one before it arrived. Beside it,
// measured in the same run and interleaved with it in rounds so that the machine's load weighs on
// all alike:
//   - the bare portal leg: NotifyKeyboardKeycode on a portal session and a bus connection of
//     its own, to the event at the same window;
//   - the bare TLS leg: the same report frame over loopback TLS to a sink thread that has read
//     it whole.
// The goal: p50 at most 1.5 times the sum of the two bare p50s. It prints one JSON object.
// "stages" breaks the link's figure down as the X11 benchmark does (input_stages.h): link,
// channel, input-thread wake-up, poster, and "system" (the portal's call, the compositor and
// the window), from the times the link host prints for each report (--stamp-stages).
//
//   wayland_input_bench [--reports N]
#include <signal.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "input_legs/input_legs.h"
#include "input_stages.h"
#include "linkhost/session_link_host.h"
#include "simulator/phone_sim.h"
#include "testing/portal_client.h"
#include "testing/wayland_desktop.h"
#include "tls/testing/tls_testing.h"

namespace {

using namespace std::chrono_literals;
using ov::bench::Clock;
using ov::testing::WaylandEvent;
using Kind = WaylandEvent::Kind;

constexpr int kKeyA = 30;  // evdev

// The press of "a" comes as the input method's commit; its release as a key release.
bool is_a(const WaylandEvent& e, Kind kind) {
  if (kind == Kind::key_press && e.kind == Kind::commit)
    return e.text == "a";
  return e.kind == kind && e.keyval == "a";
}

using Span = std::pair<Clock::time_point, Clock::time_point>;  // sent, arrived

// Sends the press, times it to the window's press, then sends the release and waits for it.
// `spans`, when given, gets each press's times.
template <class Press, class Release>
std::optional<std::vector<double>> time_keys(ov::testing::WaylandDesktop& desktop, int count, Press press,
                                             Release release, std::vector<Span>* spans = nullptr) {
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    if (!press())
      return std::nullopt;
    auto pressed = desktop.wait_for([](const WaylandEvent& e) { return is_a(e, Kind::key_press); }, 10s);
    if (!pressed)
      return std::nullopt;
    micros.push_back(std::chrono::duration<double, std::micro>(pressed->received - sent).count());
    if (spans)
      spans->emplace_back(sent, pressed->received);
    if (!release() || !desktop.wait_for([](const WaylandEvent& e) { return is_a(e, Kind::key_release); }, 10s))
      return std::nullopt;
  }
  return micros;
}

// The link host's stage lines in its output, each as entered, queued, taken, posted.
std::vector<std::array<Clock::time_point, 4>> stage_lines(const std::string& log) {
  std::vector<std::array<Clock::time_point, 4>> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"stages\":"))
      continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded())
      continue;
    const auto& s = j["stages"];
    auto at = [&](const char* name) { return Clock::time_point(Clock::duration(s.value(name, Clock::rep{0}))); };
    out.push_back({at("entered"), at("queued"), at("taken"), at("posted")});
  }
  return out;
}

// Each timed press's stages: the stage line posted between its sending and its arrival, whose
// report entered after it was sent. A press without one (none is expected) is left out.
ov::bench::StageBreakdown stages_of(const std::vector<Span>& spans,
                                    const std::vector<std::array<Clock::time_point, 4>>& lines,
                                    std::size_t& matched) {
  ov::bench::StageBreakdown out;
  matched = 0;
  std::size_t next = 0;
  for (const auto& [sent, arrived] : spans) {
    while (next < lines.size() && lines[next][3] < sent)
      ++next;
    if (next == lines.size())
      break;
    const auto& l = lines[next];
    if (l[3] > arrived || l[0] < sent)
      continue;
    out.add_times({sent, l[0], l[1], l[2], l[3], arrived});
    ++matched;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 1000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--reports")
      reports = std::max(10, std::atoi(argv[i + 1]));
  signal(SIGPIPE, SIG_IGN);
  auto fail = [](const std::string& why) {
    std::cout << nlohmann::json{{"wayland_input", {{"error", why}}}}.dump() << std::endl;
    return 1;
  };

  ov::testing::WaylandDesktopOptions options;
  if (auto why = ov::testing::WaylandDesktop::unavailable(options); !why.empty())
    return fail(why);
  ov::testing::WaylandDesktop desktop(options);
  if (!desktop.ok())
    return fail(desktop.error());

  // The bare portal leg's session first: the desktop asks for each session in turn.
  auto answer = desktop.answer_dialog(ov::testing::DialogAnswer::accept);
  ov::testing::PortalClient portal(desktop.bus_address());
  auto started = portal.start(120s);
  if (!started || started->response != 0 || started->devices != 3)
    return fail("the bare portal session was not granted");
  if (!desktop.wait_answered(answer, ov::testing::DialogAnswer::accept))
    return fail("the dialog was not answered");
  if (auto warm = ov::testing::warm_up_portal(desktop, portal); !warm)
    return fail("the bare portal session's events never reached the window: " + warm.error().text);

  // The link host asks for its own session when it starts.
  auto second_answer = desktop.answer_dialog(ov::testing::DialogAnswer::accept, "answer-host");
  ov::testing::SessionLinkHost host(desktop, "linkhost", {}, {"--stamp-stages", "yes"});
  if (!host.ok())
    return fail(host.error());
  auto conn = host.connect_phone();
  if (!conn)
    return fail(conn.error().text);
  if (!desktop.wait_answered(second_answer, ov::testing::DialogAnswer::accept, "answer-host"))
    return fail("the link host's dialog was not answered");
  if (auto warm = ov::testing::warm_up_link(desktop, **conn); !warm)
    return fail("the link host's input never reached the window: " + warm.error().text + "\n" + host.log());

  auto tls_context = ov::tls_testing::make_server_context();
  if (!tls_context)
    return fail(tls_context.error().text);
  ov::bench::BareTlsSink sink(**tls_context);
  ov::sim::ConnectOptions tls_options;
  tls_options.port = sink.port();
  tls_options.local_address = "127.0.0.1";
  auto bare_tls = ov::sim::Connection::open(tls_options);
  if (!bare_tls)
    return fail("no bare TLS connection");
  std::uint64_t sink_frames = 0;

  const auto a_down = ov::sim::keyboard_report(0, {4});
  const auto a_up = ov::sim::keyboard_report(0);
  auto link_press = [&] { return ov::sim::send_hid(**conn, a_down); };
  auto link_release = [&] { return ov::sim::send_hid(**conn, a_up); };
  auto portal_press = [&] { return portal.key(kKeyA, true); };
  auto portal_release = [&] { return portal.key(kKeyA, false); };

  std::vector<double> link, bare_portal, tls;
  std::vector<Span> link_spans;
  // A link host without the portal route posts nowhere a window sees: the bare legs are still
  // measured, and the figure says why the link's is missing.
  std::string link_error;
  constexpr int kRounds = 10;
  const int per_round = std::max(1, reports / kRounds);
  for (int round = -1; round < kRounds; ++round) {
    // Round -1 warms every path up (the compositor's virtual devices, the window's seat) and is
    // not counted; its first report may wait for the link host's session to be allowed.
    const int n = round < 0 ? per_round / 2 + 10 : per_round;
    auto l = link_error.empty()
                 ? time_keys(desktop, n, link_press, link_release, round < 0 ? nullptr : &link_spans)
                 : std::vector<double>{};
    if (!l)
      link_error = "a report did not reach the window through the link host: " + host.log();
    auto p = time_keys(desktop, n, portal_press, portal_release);
    auto t = ov::bench::time_bare_tls(sink, **bare_tls, sink_frames, n, a_down);
    if (!p)
      return fail("a bare portal event did not reach the window");
    if (!t)
      return fail("a bare TLS frame was lost");
    if (round < 0)
      continue;
    if (l)
      ov::bench::append(link, *l);
    ov::bench::append(bare_portal, *p);
    ov::bench::append(tls, *t);
  }
  (*bare_tls)->close();

  nlohmann::ordered_json out;
  const double bare = ov::bench::percentile(tls, 0.5) + ov::bench::percentile(bare_portal, 0.5);
  auto& key = out["wayland_input"]["key_press"];
  key = link_error.empty() ? ov::bench::figure(link) : nlohmann::ordered_json{{"error", link_error}};
  key["bare_p50"] = bare;
  key["ratio"] = bare > 0 ? ov::bench::percentile(link, 0.5) / bare : 0;
  key["met"] = link_error.empty() && ov::bench::percentile(link, 0.5) <= 1.5 * bare;
  if (link_error.empty()) {
    std::size_t matched = 0;
    const auto stages = stages_of(link_spans, stage_lines(host.log()), matched);
    key["stages"] = stages.report();
    key["stages"]["reports"] = matched;
  }
  out["wayland_input"]["bare_portal_key"] = ov::bench::figure(bare_portal);
  out["wayland_input"]["bare_tls_one_way"] = ov::bench::figure(tls);
  out["wayland_input"]["goal"] = "p50 <= 1.5 x (bare TLS one-way p50 + bare portal p50)";
  (void)ov::sim::send_goodbye(**conn);
  std::cout << out.dump() << std::endl;
  return 0;
}
