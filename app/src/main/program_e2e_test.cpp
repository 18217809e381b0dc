// The program as a person runs it: the test build started as a child process with HOME in a
// temporary folder, on the test's display, with the link on loopback ports of its own.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/program_run.h"
#include "testing/input_window.h"
#include "testing/virtual_display.h"
#include "testing/private_bus.h"
#include "tray_sni/testing/sni_watcher.h"

namespace ov::app::e2e {
namespace {

TEST_F(ProgramRun, StartsWithBothWindowsShowsMainAndASecondLaunchHandsOver) {
  pid_t pid = launch();
  ASSERT_TRUE(started()) << stderr_of(0);
  EXPECT_EQ(fs::file_size(data_ / "warning.png"), 1042u);
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / ".config/autostart/app.orvanel.desktop.desktop"); }));
  EXPECT_TRUE(eventually([&] { return program_windows(pid, true) == 1; }));
  // A window search can come back empty while other tests' windows come and go on the display.
  EXPECT_TRUE(eventually([&] { return program_windows(pid, false) == 2; }));

  pid_t second = launch({"--hidden"});
  EXPECT_EQ(wait_exit(second), 0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// A start at login shows no window while something shows tray icons. Where nothing does (no
// StatusNotifierWatcher on the bus, as on stock GNOME) the window is there, asked minimised, and
// stderr says why.
TEST_F(ScriptedRun, HiddenShowsNoWindowBesideATrayHostAndALaterRunLeavesTheLoginItemAlone) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  auto env = script_env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  pid_t pid = launch({"--hidden"}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  ASSERT_TRUE(eventually([&] { return program_windows(pid, false) == 2; }));
  // The settings page answers the view once the start is over: by then a start that shows the
  // window has shown it, and its request has gone to the display before the page's answer.
  wait_page();
  std::string view;
  ASSERT_TRUE(eventually([&] { return (view = invoke("get_view")).rfind("ok ", 0) == 0; })) << view;
  EXPECT_EQ(Json::parse(view.substr(3))["window_visible"], false);
  EXPECT_EQ(program_windows(pid, true), 0u);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(stderr_of(0).find("shows tray icons"), std::string::npos) << stderr_of(0);

  fs::remove(home_ / ".config/autostart/app.orvanel.desktop.desktop");
  scripts_.reset();
  pid = launch({"--hidden"});
  ASSERT_TRUE(eventually([&] { return program_windows(pid, false) == 2; }));
  EXPECT_FALSE(fs::exists(home_ / ".config/autostart/app.orvanel.desktop.desktop"));
  std::string window;
  EXPECT_TRUE(eventually([&] { return !(window = settings_window(pid)).empty(); })) << stderr_of(1);
  EXPECT_NE(run_text("xprop -id " + window + " WM_HINTS 2>&1").find("Iconic"), std::string::npos);
  EXPECT_NE(stderr_of(1).find("nothing on this desktop shows tray icons"), std::string::npos) << stderr_of(1);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(ProgramRun, AnEmptyPhonesFileStopsStartUp) {
  fs::create_directories(data_);
  std::ofstream(data_ / "phones.bin");
  pid_t pid = launch();
  auto code = wait_exit(pid);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(stderr_of(0).find("Failed to set up Orvanel: phones.bin cannot be opened with this computer's store key (kept in ~/.config/app.orvanel.desktop/keychain): it is damaged or was sealed with another key"),
            std::string::npos)
      << stderr_of(0);
  EXPECT_EQ(fs::file_size(data_ / "phones.bin"), 0u);
}

// A phone saved by an earlier run reconnects, types and holds Shift; SIGTERM runs the quit
// sequence: the key is released, the phone gets its goodbye and the TLS close, the session's
// end reaches the usage-event sink, and the process exits with 0.
TEST_F(ProgramRun, ServesASavedPhoneAndQuitsInOrderOnSigterm) {
  prepare_saved_phone();
  pid_t pid = launch({}, sink_env());
  ASSERT_TRUE(started()) << stderr_of(0);

  std::optional<Result<std::string>> answer;
  ASSERT_TRUE(eventually([&] {
    answer = sim::discover("127.0.0.1", udp_, sim::discovery_request(), 300ms);
    return answer->ok();
  })) << stderr_of(0);
  EXPECT_EQ(Json::parse(answer->value())["port"], tcp_);

  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0, {0x04})));
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0x02)));
  ASSERT_TRUE(eventually([&] { return posted().size() >= 3; })) << read_file(home_ / "posted.jsonl");
  EXPECT_EQ(posted()[0]["type"], event_type::kKeyDown);

  ::kill(pid, SIGTERM);
  expect_orderly_quit(pid, *conn);
}

// The end of the session that started the program (SIGHUP, as at a logout) quits in order too.
TEST_F(ProgramRun, SighupQuitsInOrder) {
  prepare_saved_phone();
  pid_t pid = launch({}, sink_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  ASSERT_TRUE(answers_discovery()) << stderr_of(0);
  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0x02)));
  ASSERT_TRUE(eventually([&] { return !posted().empty(); })) << stderr_of(0);

  ::kill(pid, SIGHUP);
  expect_orderly_quit(pid, *conn);
}

// SIGTERM as soon as a phone has its welcome: the real program, on a real signal, still sends
// the session's start and then its end (for the quit) to the usage-event sink before it exits.
// Whether the event bridge was still behind the server when the quit began is left to timing
// here, and it seldom is; bridge_test.cpp holds the bridge at each moment that matters
// (AQuitWaitsForTheBridgeToTurnPublishedSessionsIntoUsageEvents and
// AQuitThatStopsWaitingForTheBridgeStillFlushesTheEndItIsRecording).
TEST_F(ProgramRun, ASigtermRightAfterAPhoneConnectsStillSendsItsSessionsUsageEvents) {
  prepare_saved_phone();
  pid_t pid = launch({"--hidden"}, sink_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  ASSERT_TRUE(answers_discovery()) << stderr_of(0);
  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);

  ::kill(pid, SIGTERM);
  auto goodbye = sim::read_until(*conn, 48);
  ASSERT_TRUE(goodbye) << goodbye.error().text << stderr_of(0);
  EXPECT_TRUE(conn->wait_closed());
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
  std::vector<std::string> sessions;
  for (const auto& request : sink_.requests()) {
    const auto body = Json::parse(request.body);
    const std::string name = body["event"];
    if (name == "desktop_session_start")
      sessions.push_back(name);
    else if (name == "desktop_session_end")
      sessions.push_back(name + ":" + body["properties"]["reason"].get<std::string>());
  }
  EXPECT_EQ(sessions, (std::vector<std::string>{"desktop_session_start", "desktop_session_end:quit"}))
      << stderr_of(0);
}

// The X server goes away under the program (a logout, a crashed server): the phones still get
// their goodbye, and the session's usage events leave, before it ends. From then on the main
// thread sits in Xlib's error handler and takes no work, so nothing on the link's thread may
// wait for it.
TEST_F(ProgramRun, LosingTheDisplayStillSaysGoodbye) {
  std::optional<ov::testing::VirtualDisplay> display;
  display.emplace();
  ASSERT_TRUE(display->ok()) << display->error();
  display_ = display->name();
  prepare_saved_phone();
  pid_t pid = launch({"--hidden"}, sink_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  ASSERT_TRUE(answers_discovery()) << stderr_of(0);
  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);

  display.reset();
  auto goodbye = sim::read_until(*conn, 48);
  ASSERT_TRUE(goodbye) << goodbye.error().text << stderr_of(0);
  EXPECT_EQ(goodbye->json(), Json({{"reason", "quit"}}));
  EXPECT_TRUE(conn->wait_closed());
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
  std::string names;
  for (const auto& request : sink_.requests())
    names += Json::parse(request.body)["event"].get<std::string>() + " ";
  EXPECT_TRUE(sent_usage_event("desktop_session_start")) << names << "\n" << stderr_of(0);
  EXPECT_TRUE(sent_usage_event("desktop_session_end")) << names;
}

// The program takes the X11 backend when the display offers XTest: a saved phone's key press
// reaches the focused window of that display.
TEST_F(ProgramRun, ASavedPhoneTypesIntoTheFocusedWindowOfTheDisplay) {
  ov::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  display_ = display.name();
  prepare_saved_phone();
  pid_t pid = launch({"--hidden"}, sink_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  ov::testing::InputWindow window(display.name());
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(eventually([&] {
    return sim::discover("127.0.0.1", udp_, sim::discovery_request(), 300ms).ok();
  })) << stderr_of(0);

  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0, {0x04})));
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0)));
  auto press = window.wait_for([](const ov::testing::WindowEvent& e) {
    return e.kind == ov::testing::WindowEvent::Kind::key_press;
  });
  ASSERT_TRUE(press) << stderr_of(0);
  EXPECT_EQ(press->keysym, 0x61u);  // XK_a
  EXPECT_FALSE(fs::exists(home_ / "posted.jsonl"));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// At GDK_SCALE=2 the panel gives the click in GTK's units, half the screen's pixels: the flyout
// opens centred under that point, not at half its distance from the screen's corner.
TEST_F(ProgramRun, AtScaleTwoTheFlyoutOpensUnderTheIconClicked) {
  ov::testing::VirtualDisplay display(2560, 1600);
  ASSERT_TRUE(display.ok()) << display.error();
  display_ = display.name();
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  pid_t pid = launch({"--hidden"}, {"GDK_SCALE=2", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_TRUE(started()) << stderr_of(0);
  ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher.registered.empty(); })) << stderr_of(0);
  // A panel along the top edge, its icon at x 600, y 12 in GTK's units.
  GVariant* done = watcher.call(watcher.registered[0], "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "Activate", g_variant_new("(ii)", 600, 12));
  ASSERT_TRUE(done) << stderr_of(0);
  g_variant_unref(done);
  int centre = -1, top = -1;
  EXPECT_TRUE(eventually([&] {
    const std::string id = run_text("DISPLAY=" + display.name() + " xdotool search --onlyvisible --pid " +
                                    std::to_string(pid) + " --name '^Orvanel$' 2>/dev/null");
    if (id.empty())
      return false;
    const std::string geometry =
        run_text("DISPLAY=" + display.name() + " xdotool getwindowgeometry --shell " + id.substr(0, id.find('\n')));
    auto value = [&](const char* key) {
      const auto at = geometry.find(key);
      return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + std::strlen(key));
    };
    centre = value("X=") + value("WIDTH=") / 2;
    top = value("Y=");
    return std::abs(centre - 1200) <= 4;
  })) << "centre " << centre << ", top " << top << "\n" << stderr_of(0);
  // Below the icon, a margin away from the panel's edge.
  EXPECT_GE(top, 24);
  EXPECT_LE(top, 80);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// Both pages as the program serves them: nothing blocked by their content-security policy,
// drawn from the strings and the view in the chosen language, drawn again on "changed".
TEST_F(ScriptedRun, BothPagesLoadUnderTheirPolicyDrawTranslatedAndRedrawOnChanged) {
  pid_t pid = launch({}, script_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  const std::string sidebar = "return document.getElementById(\"sidebar\").innerText;";
  const std::string flyout = "flyout\treturn document.body.innerText;";
  auto shows = [&](const std::string& in, const std::string& text) {
    return eventually([&] { return script(in).find(text) != std::string::npos; }, 5s);
  };
  EXPECT_TRUE(shows(sidebar, "Phones")) << script(sidebar);
  EXPECT_EQ(script(sidebar).find("nav."), std::string::npos) << script(sidebar);
  EXPECT_TRUE(shows(flyout, "No phones yet.")) << script(flyout);

  EXPECT_EQ(invoke("set_language", R"({choice: "es"})").rfind("ok", 0), 0u);
  EXPECT_TRUE(shows(sidebar, "Teléfonos")) << script(sidebar);
  EXPECT_TRUE(shows(flyout, "Aún no hay teléfonos")) << script(flyout);

  EXPECT_EQ(script("return window.__ovViolations;"), "ok []");
  EXPECT_EQ(script("flyout\treturn window.__ovViolations;"), "ok []");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

TEST_F(ScriptedRun, QuitAppFromThePageEndsInOrderAndDiscoveryNamesTheProgramWhilePairing) {
  prepare_saved_phone();
  auto env = script_env();
  for (auto& e : sink_env())
    env.push_back(e);
  env.push_back("ORVANEL_TEST_LAN=test0=10.9.8.7");
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();

  std::string view = invoke("get_view");
  ASSERT_EQ(view.rfind("ok ", 0), 0u) << view;
  const std::string name = Json::parse(view.substr(3))["name"];
  ASSERT_TRUE(eventually([&] { return Json::parse(invoke("get_view").substr(3))["listening"] == true; }));
  EXPECT_EQ(invoke("open_main", R"({target: "add"})"), "ok null");
  EXPECT_EQ(Json::parse(invoke("get_view").substr(3))["pairing"], true);
  auto answer = sim::discover("127.0.0.1", udp_, sim::discovery_request());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(Json::parse(*answer)["name"], name);
  EXPECT_EQ(invoke("open_main", R"({target: "phones"})"), "ok null");

  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sim::send_hid(*conn, sim::keyboard_report(0x02)));
  ASSERT_TRUE(eventually([&] { return !posted().empty(); }));

  // The quit ends the page before it can answer: the call is sent without waiting, and the
  // goodbye must come within read_until's five seconds of it.
  send_script(invoke_line("quit_app"));
  expect_orderly_quit(pid, *conn);
}

// Two phones pair from the settings page, by QR code and by confirmation code, type, show in
// the tray's menu (read over dbusmenu on a private session bus), and the page's disconnect and
// forget end their sessions with their reasons.
TEST_F(ScriptedRun, PhonesPairByQrAndByCodeTypeShowInTheTrayAndAreDisconnectedAndForgotten) {
  if (!can_read_qr())
    GTEST_SKIP() << "needs " << kSvgToPng << " (librsvg2-bin) and " << kQrReader
                 << " (zbar-tools) to read the QR code";
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  fs::create_directories(data_);
  std::ofstream(data_ / "network-asked") << "1";
  auto env = script_env();
  env.push_back("ORVANEL_TEST_LAN=test0=10.9.8.7");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  auto view = [&] {
    std::string answer = invoke("get_view");
    return answer.rfind("ok ", 0) == 0 ? Json::parse(answer.substr(3)) : Json();
  };
  ASSERT_TRUE(eventually([&] { return view()["listening"] == true; })) << stderr_of(0);

  // By QR: the Add dialog opens pairing and the view carries the link's picture.
  EXPECT_EQ(invoke("set_add_open", "{open: true}"), "ok null");
  Json shown = view();
  ASSERT_EQ(shown["pairing"], true) << shown.dump();
  ASSERT_TRUE(shown["qr_svg"].is_string()) << shown.dump();
  const std::string link = read_qr(shown["qr_svg"].get<std::string>(), home_);
  auto link_info = sim::read_pairing_link(link);
  ASSERT_TRUE(link_info) << link;
  // The port the program really listens on.
  EXPECT_EQ(link_info->addresses, std::vector<std::string>{"10.9.8.7:" + std::to_string(tcp_)});
  auto ann = sim::SimPhone::random("Ann");
  auto ann_conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(ann_conn) << ann_conn.error().text;
  auto ann_paired = sim::pair_by_qr(**ann_conn, ann, link);
  ASSERT_TRUE(ann_paired.token) << ann_paired.error << ann_paired.refusal.dump();
  ASSERT_TRUE(sim::read_session_start(**ann_conn, false));
  // It types: the input thread posts the key.
  ASSERT_TRUE(sim::send_hid(**ann_conn, sim::keyboard_report(0, {0x04})));
  ASSERT_TRUE(eventually([&] { return !posted().empty(); })) << read_file(home_ / "posted.jsonl");
  EXPECT_EQ(posted()[0]["type"], event_type::kKeyDown);
  ASSERT_TRUE(sim::send_hid(**ann_conn, sim::keyboard_report(0)));
  // Ann stays connected while Bo pairs, however long the busy machine takes.
  KeepAlive ann_alive(**ann_conn);

  // The new session closed the dialog; opened again, a phone pairs by its code.
  ASSERT_TRUE(eventually([&] { return view()["add_open"] == false; })) << stderr_of(0);
  EXPECT_EQ(invoke("set_add_open", "{open: true}"), "ok null");
  auto bo = sim::SimPhone::random("Bo");
  auto bo_conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(bo_conn) << bo_conn.error().text;
  std::string phone_code;
  std::optional<sim::Outcome> bo_paired;
  std::thread bo_side([&] {
    bo_paired = sim::pair_by_code(**bo_conn, bo, [&](const std::string& code) { phone_code = code; });
  });
  Json prompt;
  EXPECT_TRUE(eventually([&] {
    prompt = view()["sas"];
    return prompt.is_object();
  })) << stderr_of(0);
  if (prompt.is_object()) {
    EXPECT_EQ(prompt["name"], "Bo");
    EXPECT_EQ(invoke("answer_sas", "{request: " + prompt["request"].dump() + ", allow: true}"), "ok null");
  }
  bo_side.join();
  ASSERT_TRUE(bo_paired && bo_paired->token) << (bo_paired ? bo_paired->error + bo_paired->refusal.dump() : "");
  EXPECT_EQ(prompt["code"], phone_code);
  ASSERT_TRUE(sim::read_session_start(**bo_conn, false));
  KeepAlive bo_alive(**bo_conn);

  // The tray's menu lists both phones as connected.
  ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher.registered.empty(); })) << stderr_of(0);
  std::string menu;
  EXPECT_TRUE(eventually(
      [&] {
        GVariant* layout = watcher.call(watcher.registered.back(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (layout == nullptr)
          return false;
        gchar* printed = g_variant_print(layout, FALSE);
        menu = printed;
        g_free(printed);
        g_variant_unref(layout);
        return menu.find("Ann · Connected over Wi-Fi") != std::string::npos &&
               menu.find("Bo · Connected over Wi-Fi") != std::string::npos;
      },
      10s))
      << menu;

  // The page's disconnect and forget end the sessions with their reasons.
  ann_alive.stop();
  EXPECT_EQ(invoke("disconnect_phone", "{id: \"" + ann.id + "\"}"), "ok null");
  auto ann_goodbye = sim::read_until(**ann_conn, 48);
  ASSERT_TRUE(ann_goodbye) << ann_goodbye.error().text;
  EXPECT_EQ(ann_goodbye->json(), Json({{"reason", "host_disconnected"}}));
  bo_alive.stop();
  EXPECT_EQ(invoke("forget", "{id: \"" + bo.id + "\"}"), "ok null");
  auto bo_refusal = sim::read_until(**bo_conn, 6);
  ASSERT_TRUE(bo_refusal) << bo_refusal.error().text;
  EXPECT_EQ(bo_refusal->json(), Json({{"error", "revoked"}}));
  EXPECT_TRUE(eventually([&] {
    Json after = view();
    return after["connected"].is_null() && after["phones"].size() == 1;
  }));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// A web link opened from the page starts the browser opener (here a stand-in that stays, as a
// browser does, holding whatever it was given) with its standard streams only: after a quit the
// next start of the program listens on the same ports while the "browser" still runs.
// The windows' web process killed again and again as soon as it has started: the program lives
// on, waits longer before each launch, and its page answers once the process is left alone.
// Killed only once it has reported in to WebKit (it hands over its pid first, through the
// descriptor its last argument names, and closes it): one that ends before that takes the
// whole program down inside WebKit's launcher, which no program can catch.
TEST_F(ScriptedRun, AWebProcessThatKeepsDyingAtOnceLeavesTheProgramRunning) {
  const pid_t pid = launch({"--hidden"}, script_env());
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  std::map<pid_t, std::string> handover;  // each web process's pid socket as first seen
  std::set<pid_t> killed;
  const auto kill_one_that_reported_in = [&] {
    for (const pid_t web : descendants_named(pid, "WebKitWebProcess")) {
      const auto args = command_line(web);
      if (killed.contains(web) || args.size() < 4)
        continue;
      std::error_code error;
      const auto socket = fs::read_symlink("/proc/" + std::to_string(web) + "/fd/" + args[3], error).string();
      const auto& first = handover.try_emplace(web, socket).first->second;
      if (first.starts_with("socket:") && socket == first)
        continue;  // not yet reported in
      ::kill(web, SIGKILL);
      killed.insert(web);
      return true;
    }
    return false;
  };
  const auto backing_off = [&] {
    return stderr_of(0).find("the web process keeps ending: loading the pages again in") != std::string::npos;
  };
  for (int round = 0; round < 5 && !backing_off(); ++round) {
    ASSERT_TRUE(eventually(kill_one_that_reported_in, 60s)) << stderr_of(0);
    ASSERT_FALSE(wait_exit(pid, 0ms)) << stderr_of(0);
  }
  ASSERT_TRUE(eventually(backing_off, 5s)) << stderr_of(0);
  ASSERT_TRUE(eventually(kill_one_that_reported_in, 60s)) << stderr_of(0);
  EXPECT_TRUE(page_answers()) << stderr_of(0);
  ASSERT_FALSE(wait_exit(pid, 0ms)) << stderr_of(0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

TEST_F(ScriptedRun, ABrowserOpenedFromALinkHoldsNothingOfTheProgramAndTheNextStartListens) {
  const fs::path opener = home_ / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (home_ / "opener.pid").string()
                        << ".new'\nmv '" << (home_ / "opener.pid").string() << ".new' '"
                        << (home_ / "opener.pid").string() << "'\nexec sleep 600\n";
  fs::permissions(opener, fs::perms::owner_all);
  auto env = script_env();
  env.push_back("ORVANEL_TEST_BROWSER_OPENER=" + opener.string());
  // A default build has no site address to open.
  env.push_back("ORVANEL_TEST_WEBSITE_URL=https://site.test");
  auto listening = [&] {
    return eventually([&] {
      const std::string view = invoke("get_view");
      return view.rfind("ok ", 0) == 0 && Json::parse(view.substr(3))["listening"] == true;
    });
  };
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  ASSERT_TRUE(listening()) << stderr_of(0);

  EXPECT_EQ(invoke("open_link", R"({id: "website"})"), "ok null");
  ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "opener.pid"); }));
  const pid_t browser = std::stoi(read_file(home_ / "opener.pid"));
  pids_.push_back(browser);  // ended with the test
  // The stand-in has become the "browser" (the shell's own script descriptor is gone with it).
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(browser) + "/exe", error).filename() == "sleep";
  }));
  std::vector<std::string> held;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(browser) + "/fd")) {
    std::error_code error;
    held.push_back(fd.path().filename().string() + " " + fs::read_symlink(fd.path(), error).string());
  }
  std::sort(held.begin(), held.end());
  ASSERT_EQ(held.size(), 3u) << ::testing::PrintToString(held);
  EXPECT_EQ(held[0].substr(0, 2), "0 ");
  EXPECT_EQ(held[2].substr(0, 2), "2 ");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
  ASSERT_EQ(::kill(browser, 0), 0);  // the "browser" still runs
  scripts_.reset();
  sent_ = 0;
  fs::remove(home_ / "answers");
  pid_t again = launch({}, env);
  wait_page();
  EXPECT_TRUE(listening()) << stderr_of(1);
  ::kill(again, SIGTERM);
  EXPECT_EQ(wait_exit(again), 0) << stderr_of(1);
}

}  // namespace
}  // namespace ov::app::e2e
