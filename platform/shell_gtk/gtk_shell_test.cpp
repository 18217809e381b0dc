#include "shell_gtk/gtk_shell.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "login_item/autostart_entry.h"
#include "shell_gtk/display_loss.h"
#include "shell_gtk_test_pages/shell_gtk_test_pages.h"
#include "testing/private_bus.h"
#include "testing/virtual_display.h"
#include "tray_sni/testing/sni_watcher.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ov::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Turns the main loop (from inside it) until `done`, at most ten seconds.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Runs a function body in the page and answers its value as JSON.
Json eval(GtkShell& shell, std::string_view label, std::string body, std::chrono::milliseconds limit = 10s) {
  auto out = std::make_shared<std::optional<Result<std::string>>>();
  shell.evaluate(label, std::move(body), [out](Result<std::string> r) { *out = std::move(r); });
  if (!pump_until([&] { return out->has_value(); }, limit)) return "timed out";
  const auto& result = **out;
  if (!result) return Json{{"evaluate_error", result.error().text}};
  return Json::parse(result.value());
}

// The web content processes this process started.
std::vector<pid_t> web_process_ids() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = text.substr(open + 1, close - open - 1);
    int ppid = std::atoi(text.c_str() + close + 4);
    if (ppid == ::getpid() && name.starts_with("WebKitWebProces")) found.push_back(std::atoi(pid.c_str()));
  }
  return found;
}

int web_processes() { return static_cast<int>(web_process_ids().size()); }

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (ov::testing::display_for_windows(&why).empty()) GTEST_SKIP() << "needs a display: " << why;
  }

  GtkShellOptions options() {
    GtkShellOptions o;
    o.pages = &pages::shell_gtk_test_pages();
    o.single_instance = false;
    o.tray = false;
    o.ephemeral_storage = true;
    o.runner = runner_;
    return o;
  }

  // Runs the shell; `body` runs on the main thread once both pages are loaded, then the loop
  // ends with code 0 (or earlier, if the body asks for it).
  int run(GtkShellOptions o, ShellHandlers handlers, std::function<void(GtkShell&)> body) {
    GtkShell* current = nullptr;
    bool ran = false;
    o.on_pages_loaded = [&] {
      current->post([&] {
        body(*current);
        ran = true;
        current->request_exit(0);
      });
    };
    GtkShell shell(std::move(o));
    current = &shell;
    // A stuck test ends instead of hanging the run.
    guint guard = g_timeout_add_seconds(guard_seconds_, [](gpointer s) -> gboolean {
      static_cast<GtkShell*>(s)->request_exit(99);
      return G_SOURCE_REMOVE;
    }, &shell);
    int code = shell.run(std::move(handlers));
    g_source_remove(guard);
    EXPECT_TRUE(ran) << "the pages did not load";
    return code;
  }

  int guard_seconds_ = std::getenv("OV_TEST_GUARD") ? std::atoi(std::getenv("OV_TEST_GUARD")) : 60;
  std::shared_ptr<FakeProcessRunner> runner_ = std::make_shared<FakeProcessRunner>(
      [](const std::vector<std::string>&) { return ProcessOutput{0, false, ""}; });
};

TEST_F(GtkShellTest, StartsWithBothWindowsHiddenAndTheirPagesLoaded) {
  bool ready = false;
  ShellHandlers h;
  h.on_run_event = [&](const RunEvent& e) {
    if (e.kind == RunEventKind::ready) ready = true;
    return false;
  };
  int code = run(options(), h, [&](GtkShell& shell) {
    EXPECT_TRUE(ready);
    EXPECT_TRUE(shell.on_main_thread());
    for (auto label : {kMainWindow, kFlyoutWindow}) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(shell.window_exists(label));
      EXPECT_FALSE(*shell.window_visible(label));
      EXPECT_EQ(eval(shell, label, "return window.pageRan === true && typeof window.__ORVANEL__.invoke;"),
                "function");
      // The page's inline script is not among the hashed scripts: the policy blocks it.
      EXPECT_EQ(eval(shell, label, "return window.inlineRan === undefined;"), true);
      // Drawn without accelerated compositing (its layers' tiles cost tens of MB): WebKit then
      // renders no 3D transforms, which the page can see.
      EXPECT_EQ(eval(shell, label, "return matchMedia('(-webkit-transform-3d)').matches;"), false);
    }
    EXPECT_EQ(web_processes(), 1);  // the flyout's view is related to the main one
    EXPECT_EQ(*shell.page_address(kMainWindow), "orvanel://localhost/index.html");
    EXPECT_EQ(*shell.page_address(kFlyoutWindow), "orvanel://localhost/flyout.html");
    EXPECT_FALSE(shell.window_exists("other"));
    EXPECT_TRUE(shell.show_window(kFlyoutWindow));
    EXPECT_TRUE(*shell.window_visible(kFlyoutWindow));
    EXPECT_TRUE(shell.hide_window(kFlyoutWindow));
    EXPECT_FALSE(*shell.window_visible(kFlyoutWindow));
    EXPECT_EQ(*shell.scale_factor(kMainWindow), 1.0);
    EXPECT_TRUE(shell.primary_monitor());
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellTest, ServesThePageFilesWithFallbackTypeAndPolicy) {
  std::string policy(pages::shell_gtk_test_pages().policy);
  run(options(), {}, [&](GtkShell& shell) {
    auto nope = eval(shell, kMainWindow, R"(
      const r = await fetch("/nope");
      return {type: r.headers.get("content-type"), policy: r.headers.get("content-security-policy"),
              text: await r.text()};)");
    auto index = pages::serve(pages::shell_gtk_test_pages(), "/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(nope["text"], index->body);
    EXPECT_EQ(nope["policy"], policy);
    EXPECT_EQ(nope["type"], "text/html");
    auto script = eval(shell, kMainWindow, R"(
      const r = await fetch("/js/page.js");
      return {type: r.headers.get("content-type"), policy: r.headers.get("content-security-policy")};)");
    EXPECT_EQ(script["type"], "text/javascript");
    EXPECT_EQ(script["policy"], nullptr);

    // The page itself under an address that is not stored.
    shell.navigate(kMainWindow, "orvanel://localhost/nope");
    EXPECT_TRUE(pump_until([&] {
      return *shell.page_address(kMainWindow) == "orvanel://localhost/nope" &&
             eval(shell, kMainWindow, "return document.readyState === 'complete' && document.title;", 2s) ==
                 "test index";
    }));
    // Asked again while a busy web process has not answered yet.
    Json ran;
    EXPECT_TRUE(pump_until([&] {
      ran = eval(shell, kMainWindow, "return [window.pageRan === true, window.inlineRan === undefined];", 2s);
      return ran != "timed out";
    }, 20s));
    EXPECT_EQ(ran, Json::array({true, true}));
  });
}

TEST_F(GtkShellTest, PageCallsReachTheProgramOnlyWhenAllowed) {
  std::vector<CommandCall> calls;
  std::thread later;
  ShellHandlers h;
  h.on_command = [&](CommandCall call, CommandReply reply) {
    calls.push_back(call);
    if (call.name == "get_view") {
      reply(std::string(R"({"name":"Büro \"PC\"","window":")" + call.window + "\"}"));
    } else if (call.name == "forget") {
      reply(fail("Not on this system."));
    } else if (call.name == "check_update") {
      later = std::thread([reply] {
        std::this_thread::sleep_for(50ms);
        reply(std::string(R"({"late":true})"));
      });
    }
    // Any other command is dropped without an answer.
  };
  run(options(), h, [&](GtkShell& shell) {
    EXPECT_EQ(eval(shell, kMainWindow, R"(return await window.__ORVANEL__.invoke("get_view", {});)"),
              Json::parse(R"({"name":"Büro \"PC\"","window":"main"})"));
    EXPECT_EQ(eval(shell, kFlyoutWindow, R"(return (await window.__ORVANEL__.invoke("get_view")).window;)"),
              "flyout");
    EXPECT_EQ(eval(shell, kMainWindow, R"(return await window.__ORVANEL__.invoke("check_update", {});)"),
              Json::parse(R"({"late":true})"));
    // Rejections carry the plain text.
    const char* rejected = R"(
      try { await window.__ORVANEL__.invoke(NAME, {id: "x"}); return "resolved"; }
      catch (e) { return {type: typeof e, text: e}; })";
    auto rejection = [&](std::string name) {
      std::string body = rejected;
      body.replace(body.find("NAME"), 4, Json(name).dump());
      return eval(shell, kMainWindow, body);
    };
    EXPECT_EQ(rejection("forget"), Json::parse(R"({"type":"string","text":"Not on this system."})"));
    EXPECT_EQ(rejection("set_place")["text"], "the command gave no answer");
    std::size_t reached = calls.size();
    EXPECT_EQ(rejection("nope")["text"], "Command nope not found");
    EXPECT_EQ(rejection("shell:login_item|enable")["text"], "shell:login_item|enable not allowed");
    EXPECT_EQ(rejection("shell:updater|install")["text"], "shell:updater|install not allowed");
    // The channel itself, called around the global, takes only well-formed calls.
    auto raw = eval(shell, kMainWindow, R"(
      return await window.webkit.messageHandlers.orvanel.postMessage({cmd: "get_view"});)");
    EXPECT_TRUE(raw.get<std::string>().find("err") != std::string::npos) << raw;
    raw = eval(shell, kMainWindow, R"(
      return await window.webkit.messageHandlers.orvanel.postMessage('{"cmd":"get_view","args":[1]}');)");
    EXPECT_TRUE(raw.get<std::string>().find("err") != std::string::npos) << raw;
    EXPECT_EQ(calls.size(), reached);  // none of those reached the program

    // The shell's own operations act without the program.
    ASSERT_TRUE(shell.show_window(kFlyoutWindow));
    EXPECT_EQ(eval(shell, kFlyoutWindow, R"(return await window.__ORVANEL__.invoke("shell:window|hide");)"), nullptr);
    EXPECT_FALSE(*shell.window_visible(kFlyoutWindow));
    eval(shell, kFlyoutWindow, R"(return await window.__ORVANEL__.invoke("shell:event|emit_to",
        {target: "main", event: "hostile", payload: {from: "flyout"}});)");
    EXPECT_TRUE(pump_until([&] { return eval(shell, kMainWindow, "return window.received.length;") == 1; }));
    EXPECT_EQ(eval(shell, kMainWindow, "return window.received[0];"), Json::parse(R"({"from":"flyout"})"));
    EXPECT_EQ(calls.size(), reached);
  });
  if (later.joinable()) later.join();
}

// A call is read as the fake shell reads it: bounded before anything parses it, its arguments
// handed on as the page wrote them, and refused with a text that names what is wrong.
TEST_F(GtkShellTest, PageCallsAreBoundedAndHandOnTheirArgumentsAsWritten) {
  std::vector<CommandCall> calls;
  ShellHandlers h;
  h.on_command = [&](CommandCall call, CommandReply reply) {
    calls.push_back(call);
    reply(std::string("null"));
  };
  run(options(), h, [&](GtkShell& shell) {
    // The page's own text: a key given twice (which only a hand-made call can carry) reaches the
    // program's decoder, which refuses it inside a preset operation.
    const std::string repeated = R"({"phoneId":"a","operation":{"kind":"a","kind":"b"}})";
    auto posted = [&](const std::string& message_expression) {
      return eval(shell, kMainWindow,
                  "const answer = JSON.parse(await window.webkit.messageHandlers.orvanel.postMessage(" +
                      message_expression + ")); return answer.err === undefined ? answer : answer.err;");
    };
    auto call_text = [](std::string_view name, const std::string& args_expression) {
      return "JSON.stringify({cmd: \"" + std::string(name) + "\", args: " + args_expression + "})";
    };
    EXPECT_EQ(posted(call_text("edit_preset", Json(repeated).dump())), (Json{{"ok", nullptr}}));
    EXPECT_EQ(eval(shell, kMainWindow, R"(return await window.__ORVANEL__.invoke("forget", {id: "x", n: 1.5});)"),
              nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args_json, repeated);
    EXPECT_EQ(calls[1].args_json, R"({"id":"x","n":1.5})");

    const std::string deep = R"('{"id":' + "[".repeat(100000) + "]".repeat(100000) + '}')";
    struct Case {
      std::string message;   // an expression in the page
      std::string refusal;   // the start of the answer
    };
    const Case cases[] = {
        {call_text("forget", deep), "a call's arguments may nest at most 128 levels"},
        // The arguments as a nested value (not text): the call's own nesting is bounded too.
        {R"('{"cmd":"forget","args":{"id":' + "[".repeat(100000) + "]".repeat(100000) + '}}')",
         "a call needs a command name and an argument object"},
        // Judged by its size before it is parsed, and before its text is copied out of the page.
        {R"("[".repeat(4 * 1024 * 1024 + 1))", "a call may carry at most 4 MiB"},
        {call_text("set_pc_name", R"('{"name":"' + "x".repeat(4 * 1024 * 1024) + '"}')"),
         "a call may carry at most 4 MiB"},
        {call_text("flyout_fit", R"('{"height":1e999}')"),
         "a call's arguments are not valid JSON: number overflow parsing '1e999'"},
        {call_text("forget", R"('{"id":"\\udc00"}')"),
         "a call's arguments are not valid JSON: invalid string: lone surrogate U+DC00 (byte 7)"},
        // A lone surrogate in the page's text itself, which no UTF-8 copy of it can carry.
        {R"('{"cmd":"forget","args":"{}","x":"' + "\ud800" + '"}')",
         "a call is not valid JSON: invalid string: lone surrogate U+D800 (character 33)"},
        {call_text("forget", R"('[1]')"), "a call's arguments must be a JSON object"},
        {R"({cmd: "get_view"})", "a call needs a command name and an argument object"},
    };
    for (const auto& c : cases) {
      auto answer = posted(c.message);
      ASSERT_TRUE(answer.is_string()) << c.message << " answered " << answer.dump().substr(0, 200);
      EXPECT_TRUE(answer.get<std::string>().starts_with(c.refusal)) << c.message << " answered " << answer;
    }
    // Through the page's own global: JSON.stringify writes a lone surrogate as an escape.
    EXPECT_EQ(eval(shell, kMainWindow, R"(
      try { await window.__ORVANEL__.invoke("forget", {id: "\udc00"}); return "resolved"; }
      catch (e) { return e; })"),
              "a call's arguments are not valid JSON: invalid string: lone surrogate U+DC00 (byte 7)");
    EXPECT_EQ(calls.size(), 2u);  // none of the refused calls reached the program
  });
}

// A web process that ends (crash, out-of-memory kill) takes both pages with it: they load
// again and draw from the view, as at start-up.
TEST_F(GtkShellTest, PagesLoadAgainWhenTheirWebProcessEnds) {
  std::map<std::string, int> views_asked;
  ShellHandlers h;
  h.on_command = [&](CommandCall call, CommandReply reply) {
    if (call.name == "get_view") ++views_asked[call.window];
    reply(std::string("{}"));
  };
  auto o = options();
  o.extra_page_script = R"(window.__ORVANEL__.invoke("get_view", {});)";
  run(o, h, [&](GtkShell& shell) {
    ASSERT_TRUE(pump_until([&] { return views_asked.size() == 2; }));
    for (auto label : {kMainWindow, kFlyoutWindow}) eval(shell, label, "window.before = true; return 1;");
    auto killed = web_process_ids();
    ASSERT_FALSE(killed.empty());
    for (pid_t pid : killed) ::kill(pid, SIGKILL);
    for (auto label : {kMainWindow, kFlyoutWindow}) {
      SCOPED_TRACE(label);
      // A fresh page (nothing of the old one left) that runs its script and reaches the program.
      EXPECT_TRUE(pump_until([&] {
        return eval(shell, label, "return window.pageRan === true && window.before === undefined;", 1s) == true;
      }, 10s));
      EXPECT_TRUE(pump_until([&] { return views_asked[std::string(label)] == 2; }, 5s));
    }
    for (pid_t pid : web_process_ids()) EXPECT_EQ(std::ranges::count(killed, pid), 0);
  });
}

// Calls held past the time WebKit keeps its idle script context (ten seconds), answered late
// in a burst after the page has asked for something else: the context the calls came in is gone
// by then, and every answer still arrives, round after round.
TEST_F(GtkShellTest, CallsHeldForLongAreAnsweredLateRoundAfterRound) {
  std::vector<CommandReply> held;
  ShellHandlers h;
  h.on_command = [&](CommandCall call, CommandReply reply) {
    if (call.name == "check_update" || call.name == "install_update") {
      held.push_back(std::move(reply));
    } else {
      reply(std::string("null"));
    }
  };
  guard_seconds_ = 120;
  run(options(), h, [&](GtkShell& shell) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      eval(shell, kMainWindow, R"(
        const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
        window.late = Promise.all([settle(window.__ORVANEL__.invoke("check_update")),
                                   settle(window.__ORVANEL__.invoke("install_update", {version: "9.9.9"}))]);
        return 1;)");
      ASSERT_TRUE(pump_until([&] { return held.size() == 2; }));
      pump_for(12s);  // nothing crosses the channel meanwhile
      EXPECT_EQ(eval(shell, kMainWindow, R"(return await window.__ORVANEL__.invoke("update_status");)"), nullptr);
      std::thread([replies = std::exchange(held, {})] {
        replies[0](std::string(R"({"available":false})"));
        replies[1](fail("The download stalled."));
      }).join();
      EXPECT_EQ(eval(shell, kMainWindow, "return await window.late;"),
                Json::parse(R"([{"ok":{"available":false}},{"err":"The download stalled."}])"));
    }
  });
}

TEST_F(GtkShellTest, EventsArriveAsValuesIntact) {
  std::string hostile = "</script><script>window.pwned=1</script> \" ' ` \\ \u2028\u2029 ${x} 😀";
  GtkShell* shell_seen = nullptr;
  ShellHandlers h;
  h.on_run_event = [&](const RunEvent& e) {
    // Sent before the pages have loaded: held until they have.
    if (e.kind == RunEventKind::ready && shell_seen) shell_seen->emit_to(kFlyoutWindow, "early", "42");
    return false;
  };
  auto o = options();
  GtkShell* current = nullptr;
  o.on_pages_loaded = [&] {
    current->post([&] {
      GtkShell& shell = *current;
      shell.emit("hostile", Json(hostile).dump());
      shell.emit_to(kFlyoutWindow, "hostile", Json{{"name", hostile}}.dump());
      EXPECT_TRUE(pump_until([&] { return eval(shell, kFlyoutWindow, "return window.received.length;") == 3; }));
      EXPECT_EQ(eval(shell, kMainWindow, "return window.received;"), Json::array({hostile}));
      EXPECT_EQ(eval(shell, kFlyoutWindow, "return window.received;"),
                Json::array({Json::array({"early", 42}), hostile, Json{{"name", hostile}}}));
      EXPECT_EQ(eval(shell, kMainWindow, "return window.pwned === undefined;"), true);
      shell.request_exit(0);
    });
  };
  GtkShell shell(std::move(o));
  current = shell_seen = &shell;
  EXPECT_EQ(shell.run(h), 0);
}

TEST_F(GtkShellTest, RefusesOutsideNavigationAndNewWindows) {
  run(options(), {}, [&](GtkShell& shell) {
    shell.navigate(kMainWindow, "https://example.org/");
    eval(shell, kMainWindow, R"(location.href = "file:///etc/passwd"; return 1;)");
    eval(shell, kFlyoutWindow, R"(window.open("https://example.org/"); return 1;)");
    // Every one of those has been put to the shell by now. A page asks about a navigation
    // before it answers a script that runs after it (the same connection carries both, in
    // order); an assignment to location navigates from a task of its own, which a zero timer
    // set afterwards follows. What the shell posted while deciding runs before work posted now.
    for (auto label : {kMainWindow, kFlyoutWindow})
      EXPECT_EQ(eval(shell, label, "await new Promise((done) => setTimeout(done, 0)); return 2;"), 2);
    bool turned = false;
    shell.post([&] { turned = true; });
    ASSERT_TRUE(pump_until([&] { return turned; }));
    EXPECT_EQ(web_processes(), 1);  // the flyout's view is related to the main one
    EXPECT_EQ(*shell.page_address(kMainWindow), "orvanel://localhost/index.html");
    EXPECT_EQ(*shell.page_address(kFlyoutWindow), "orvanel://localhost/flyout.html");
    EXPECT_EQ(eval(shell, kMainWindow, "return document.title;"), "test index");
    // None of those was a click by the user: nothing went to the browser either.
    EXPECT_TRUE(runner_->calls().empty());
    // A click on an outside link (the script runs as the user's gesture) opens the browser.
    eval(shell, kMainWindow, R"(document.getElementById("out").click(); return 1;)");
    EXPECT_TRUE(pump_until([&] { return !runner_->calls().empty(); }, 5s));
    EXPECT_EQ(eval(shell, kMainWindow, "return location.href;"), "orvanel://localhost/index.html");
    EXPECT_TRUE(shell.open_url("https://orvanel.app/help"));
    EXPECT_TRUE(shell.open_url("x-apple.systempreferences:com.apple.preference.security"));
    auto calls = runner_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/bin/xdg-open", "https://example.org/"}));
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/usr/bin/xdg-open", "https://orvanel.app/help"}));
  });
}

TEST_F(GtkShellTest, MainThreadWorkAndExitRequests) {
  std::vector<std::optional<int>> exit_events;
  ShellHandlers h;
  h.on_run_event = [&](const RunEvent& e) {
    if (e.kind != RunEventKind::exit_requested) return false;
    exit_events.push_back(e.code);
    return exit_events.size() == 1;  // the first request from outside is held back
  };
  auto o = options();
  GtkShell* current = nullptr;
  o.on_pages_loaded = [&] {
    GtkShell& shell = *current;
    std::thread other([&] {
      EXPECT_FALSE(shell.on_main_thread());
      bool ran_on_main = false;
      EXPECT_TRUE(shell.run_on_main([&] { ran_on_main = shell.on_main_thread(); }));
      EXPECT_TRUE(ran_on_main);
      ::kill(::getpid(), SIGTERM);  // held back by the handler
      shell.post([] { ::kill(::getpid(), SIGINT); });  // let through: the loop ends with 0
    });
    // The main thread keeps turning while the other thread waits for it.
    pump_until([&] { return exit_events.size() == 2; });
    other.join();
  };
  GtkShell shell(std::move(o));
  current = &shell;
  EXPECT_EQ(shell.run(h), 0);
  EXPECT_EQ(exit_events, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));

  // An exit with a code is let through as it is.
  auto o2 = options();
  GtkShell* second = nullptr;
  o2.on_pages_loaded = [&] { second->request_exit(7); };
  GtkShell shell2(std::move(o2));
  second = &shell2;
  EXPECT_EQ(shell2.run({}), 7);
}

// The X I/O error handler in place, as Xlib would call it.
XIOErrorHandler current_io_error_handler() {
  XIOErrorHandler current = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(current);
  return current;
}

// Another thread meets the broken connection, inside Xlib: the handler never returns there, so
// the thread is left to it.
void meet_display_loss_on_another_thread() {
  Display* toolkit = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  std::thread([handler = current_io_error_handler(), toolkit] { handler(toolkit); }).detach();
}

// Each shell's watch hears its own loss, the second one in the process too, off the main thread:
// a job handed to the main thread that it has not begun is given up at once (run_on_main answers
// false) and never runs, while the main thread itself is not touched.
TEST_F(GtkShellTest, ALossMetOffTheMainThreadReleasesWaitersOfEveryShell) {
  for (int round = 0; round < 2; ++round) {
    auto o = options();
    EXPECT_EQ(run(std::move(o), {}, [&](GtkShell& shell) {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      auto answer = std::make_shared<std::promise<bool>>();
      auto answered = answer->get_future();
      // The main thread is here, so the job cannot begin.
      std::thread([&shell, ran, answer] {
        answer->set_value(shell.run_on_main([ran] { *ran = true; }));
      }).detach();
      meet_display_loss_on_another_thread();
      const bool given_up = answered.wait_for(10s) == std::future_status::ready;
      pump_until([] { return !g_main_context_pending(nullptr); });
      // A display that is gone lets no coded exit through; a signal still ends the loop.
      ::kill(::getpid(), SIGTERM);
      ASSERT_TRUE(given_up) << "round " << round;
      EXPECT_FALSE(answered.get());
      EXPECT_FALSE(*ran);
    }), 0);
  }
}

int record_io_error(Display* display);
std::atomic<Display*> io_error_seen{nullptr};
int record_io_error(Display* display) {
  io_error_seen = display;
  return 0;
}

// A connection other than the toolkit's goes to the handler the watch replaced (as the input
// backend's did when it was installed first), however often a shell starts watching; the
// toolkit's own never does.
TEST(DisplayLoss, OtherConnectionsGoToTheHandlerItReplaced) {
  std::string why;
  if (ov::testing::display_for_windows(&why).empty()) GTEST_SKIP() << "needs a display: " << why;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  XIOErrorHandler before = XSetIOErrorHandler(record_io_error);
  int first = 0, second = 0;
  Display* other = reinterpret_cast<Display*>(&first);
  for (int watch = 0; watch < 2; ++watch) {
    const unsigned id = watch_display_loss([] {});
    ASSERT_NE(id, 0u);
    XIOErrorHandler handler = current_io_error_handler();
    ASSERT_NE(handler, &record_io_error);
    EXPECT_EQ(handler(other), 0);
    EXPECT_EQ(io_error_seen.exchange(nullptr), other);
    other = reinterpret_cast<Display*>(&second);
    stop_watching_display_loss(id);
  }
  XSetIOErrorHandler(before);
}

TEST_F(GtkShellTest, TrayIsSeenByTheWatcherAndItsClickReachesTheProgram) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  std::vector<TrayEvent> clicks;
  std::vector<std::string> menu;
  ShellHandlers h;
  h.on_tray_event = [&](const TrayEvent& e) { clicks.push_back(e); };
  h.on_menu_event = [&](std::string_view id) { menu.emplace_back(id); };
  auto o = options();
  o.tray = true;
  o.tray_bus_address = bus.address();
  run(o, h, [&](GtkShell& shell) {
    ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(watcher.registered[0], shell.tray_bus_name());
    EXPECT_EQ(shell.desktop().tray_host, true);
    ASSERT_TRUE(shell.set_tray_menu({{MenuItem::Kind::item, "settings", "Settings…", true, {}}}));
    ASSERT_TRUE(shell.set_tray_tooltip("Orvanel"));
    GVariant* r = watcher.call(shell.tray_bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 1850, 14));
    ASSERT_TRUE(r);
    g_variant_unref(r);
    r = watcher.call(shell.tray_bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r);
    g_variant_unref(r);

    // A change to a dark theme: the host is told to draw the icon again.
    int redraws = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        watcher.bus_, shell.tray_bus_name().c_str(), "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          ++*static_cast<int*>(data);
        },
        &redraws, nullptr);
    // A call on the same connection comes back once the bus has taken the subscription.
    if (GVariant* status = watcher.property(shell.tray_bus_name(), "Status")) g_variant_unref(status);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_TRUE(pump_until([&] { return redraws > 0; }, 5s));
    g_dbus_connection_signal_unsubscribe(watcher.bus_, subscription);
  });
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].kind, TrayEventKind::click);
  EXPECT_EQ(clicks[0].button, MouseButton::left);
  EXPECT_EQ(clicks[0].state, ButtonState::released);
  EXPECT_EQ(clicks[0].icon.x, 1850);
  EXPECT_EQ(clicks[0].icon.y, 14);
  EXPECT_FALSE(clicks[0].physical);  // in GTK's units, as the panel gives it
  EXPECT_EQ(menu, std::vector<std::string>{"settings"});
}

TEST_F(GtkShellTest, LoginItemIsTheAutostartEntry) {
  std::string folder = ::testing::TempDir() + "ov-login-" + std::to_string(::getpid());
  auto o = options();
  o.autostart_path = folder + "/autostart/app.orvanel.desktop.desktop";
  o.executable = "/opt/Orvanel App/orvanel \"beta\"";
  GtkShell shell(o);
  EXPECT_FALSE(*shell.login_item_enabled());
  ASSERT_TRUE(shell.set_login_item(true));
  EXPECT_TRUE(*shell.login_item_enabled());
  std::ifstream in(o.autostart_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = text.find("\nExec=") + 6;
  EXPECT_EQ(*parse_exec_value(text.substr(at, text.find('\n', at) - at)),
            (std::vector<std::string>{o.executable, "--hidden"}));
  ASSERT_TRUE(shell.set_login_item(false));
  EXPECT_FALSE(*shell.login_item_enabled());

  // Start-up put the program folder back in place: the entry starts the program from there.
  shell.set_program_file("/home/me/Orvanel/orvanel");
  ASSERT_TRUE(shell.set_login_item(true));
  std::ifstream again(o.autostart_path);
  text.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
  at = text.find("\nExec=") + 6;
  EXPECT_EQ(*parse_exec_value(text.substr(at, text.find('\n', at) - at)),
            (std::vector<std::string>{"/home/me/Orvanel/orvanel", "--hidden"}));
  std::filesystem::remove_all(folder);
}

// The restart lets go of the single-instance socket only once the program's helpers have
// ended, just before the new program starts: a launch meanwhile is handed to this copy rather
// than becoming a second one while this one still holds the link's ports. A helper that looks
// for the socket as it is asked to end tells the restarted program (here a shell) what it saw.
TEST_F(GtkShellTest, TheRestartLetsGoOfTheSingleInstanceLast) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto restart = [this] {
    const std::string folder = ::testing::TempDir() + "ov-restart-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string socket = folder + "/app.orvanel.desktop.sock";
    const std::string seen = folder + "/seen";
    auto o = options();
    o.single_instance = true;
    o.single_instance_options.folder = folder;
    o.executable = "/bin/sh";
    o.argv = {"sh", "-c",
              "s=$(cat '" + seen + "'); rm -rf '" + folder + "'; [ \"$s\" = held ] && exit 7; exit 3"};
    run(o, {}, [&](GtkShell& shell) {
      const std::string helper = "trap 'if [ -e \"" + socket + "\" ]; then echo held; else echo gone; fi > \"" +
                                 seen + "\"; exit 0' TERM; echo ready > '" + seen +
                                 "'; while :; do sleep 0.05; done";
      if (::fork() == 0) {
        ::execl("/bin/sh", "sh", "-c", helper.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (;;) {
        std::ifstream in(seen);
        std::string word;
        if (in >> word && word == "ready") break;
        std::this_thread::sleep_for(10ms);
      }
      shell.request_exit(kRestartCode);
    });
    std::_Exit(4);  // no restart
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(7), "");
}

// Answers the alert that is open now as if the user chose `response` (or closed it).
void answer_open_alert(int response) {
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GPOINTER_TO_INT(data));
        }
        g_list_free(windows);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(response));
}

TEST_F(GtkShellTest, AlertsAnswerTheButtonChosen) {
  run(options(), {}, [&](GtkShell& shell) {
    answer_open_alert(1);
    EXPECT_EQ(*shell.alert({"Move Orvanel to Applications?", "Text", {"Move to Applications", "Quit"}}), 1u);
    answer_open_alert(GTK_RESPONSE_DELETE_EVENT);  // closed: the last button, which changes nothing
    EXPECT_EQ(*shell.alert({"Title", "Text", {"OK", "Cancel", "Quit"}}), 2u);
    EXPECT_FALSE(shell.alert({"No buttons", "", {}}));
  });
  // Before the shell runs, as the start-up offer asks.
  GtkShell before(options());
  answer_open_alert(0);
  EXPECT_EQ(*before.alert({"Title", "Text", {"Move", "Quit"}}), 0u);
}

// Runs xdotool (on another thread, while the main loop turns) and answers its output.
std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    LinuxProcessRunner runner;
    auto r = runner.run(argv, 10s);
    if (r) out = r->out;
    done = true;
  });
  pump_until([&] { return done.load(); }, 15s);
  worker.join();
  return out;
}

std::pair<int, int> window_origin(const std::string& id) {
  auto text = xdotool({"getwindowgeometry", "--shell", id});
  auto value = [&](const std::string& key) {
    auto at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
  };
  return {value("X"), value("Y")};
}

// The main window's button of that style class ("close", "minimize", "maximize") as shown now:
// its centre in the window's coordinates, or nothing while no such button is mapped.
std::optional<std::pair<int, int>> shown_button(const char* style_class) {
  struct Search {
    GtkWidget* top = nullptr;
    const char* style_class = nullptr;
    std::optional<std::pair<int, int>> found;
    static void visit(GtkWidget* widget, gpointer data) {
      auto* search = static_cast<Search*>(data);
      if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
          gtk_style_context_has_class(gtk_widget_get_style_context(widget), search->style_class)) {
        GtkAllocation box;
        gtk_widget_get_allocation(widget, &box);
        int x = 0, y = 0;
        if (gtk_widget_translate_coordinates(widget, search->top, box.width / 2, box.height / 2, &x, &y))
          search->found = std::pair{x, y};
      }
      if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &Search::visit, data);
    }
  } search;
  search.style_class = style_class;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title && std::string_view(title) == "Orvanel" && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      search.top = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  if (search.top) Search::visit(search.top, &search);
  return search.found;
}

std::optional<std::pair<int, int>> shown_close_button() { return shown_button("close"); }

// Ctrl+W closes the settings window as its close button does, Ctrl+Q asks the program to quit
// from either window; other keys with Ctrl ask nothing of the program.
TEST_F(GtkShellTest, CtrlWClosesTheSettingsWindowAndCtrlQQuits) {
  std::vector<WindowEvent> events;
  std::vector<RunEvent> runs;
  ShellHandlers h;
  h.on_window_event = [&](const WindowEvent& e) { events.push_back(e); };
  h.on_run_event = [&](const RunEvent& e) {
    runs.push_back(e);
    return e.kind == RunEventKind::exit_requested && !e.code;  // the program quits in its own time
  };
  run(options(), h, [&](GtkShell& shell) {
    ASSERT_TRUE(shell.show_window(kMainWindow));
    ASSERT_TRUE(shell.show_window(kFlyoutWindow));
    GList* windows = gtk_window_list_toplevels();
    std::vector<GtkWidget*> shown;
    for (GList* w = windows; w; w = w->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
      if (title && std::string_view(title) == "Orvanel" && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        shown.push_back(GTK_WIDGET(w->data));
    }
    g_list_free(windows);
    ASSERT_EQ(shown.size(), 2u);
    auto press = [](GtkWidget* window, guint key, GdkModifierType state) {
      GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
      event->key.keyval = key;
      event->key.state = state;
      gboolean handled = FALSE;
      g_signal_emit_by_name(window, "key-press-event", event, &handled);
      gdk_event_free(event);
    };
    for (GtkWidget* window : shown) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(window), &width, &height);
      const bool is_main = width >= 700;
      SCOPED_TRACE(is_main ? "main" : "flyout");
      // What each key asked of the program: the windows closed and the exits requested.
      const auto asked = [&](guint key, GdkModifierType state) {
        events.clear();
        runs.clear();
        press(window, key, state);
        std::vector<std::string> out;
        for (const auto& e : events)
          if (e.kind == WindowEventKind::close_requested) out.push_back("close " + e.label);
        for (const auto& r : runs)
          if (r.kind == RunEventKind::exit_requested && !r.code) out.emplace_back("quit");
        return out;
      };
      using Asked = std::vector<std::string>;
      EXPECT_EQ(asked(GDK_KEY_a, GDK_CONTROL_MASK), Asked{});
      EXPECT_EQ(asked(GDK_KEY_w, GDK_CONTROL_MASK), is_main ? Asked{"close main"} : Asked{});
      EXPECT_EQ(asked(GDK_KEY_w, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)), Asked{});
      // Caps Lock on: the same keys.
      EXPECT_EQ(asked(GDK_KEY_Q, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_LOCK_MASK)), Asked{"quit"});
    }
  });
}

// Under an Arabic system locale GTK lays widgets out right to left by default; the window's
// buttons still follow the pages' direction alone: mirrored (close in the left corner, then
// maximise, then minimise) while they read right to left, and as the desktop says otherwise.
TEST_F(GtkShellTest, WindowButtonsFollowThePagesDirectionUnderARightToLeftLocale) {
  run(options(), {}, [&](GtkShell& shell) {
    // As GTK's start sets it under LANGUAGE=ar (it takes the locale's direction then).
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "appmenu:minimize,maximize,close", nullptr);
    ASSERT_TRUE(shell.show_window(kMainWindow));
    for (bool right_to_left : {true, false}) {
      SCOPED_TRACE(right_to_left ? "pages right to left" : "pages left to right");
      shell.set_right_to_left(right_to_left);
      std::optional<std::pair<int, int>> close, maximize, minimize;
      ASSERT_TRUE(pump_until([&] {
        close = shown_button("close");
        maximize = shown_button("maximize");
        minimize = shown_button("minimize");
        return close && maximize && minimize &&
               (right_to_left ? close->first < minimize->first : close->first > minimize->first);
      }, 5s)) << (close ? close->first : -1) << " " << (maximize ? maximize->first : -1) << " "
              << (minimize ? minimize->first : -1);
      if (right_to_left) {
        EXPECT_LT(close->first, maximize->first);
        EXPECT_LT(maximize->first, minimize->first);
      } else {
        EXPECT_LT(minimize->first, maximize->first);
        EXPECT_LT(maximize->first, close->first);
      }
    }
  });
}

TEST_F(GtkShellTest, DragRegionAndWindowButtonsWorkWithTheMouse) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  // A display of its own: the pointer and the window search must not meet other tests' windows.
  // GTK opens one display a process: after an earlier test of this process its windows stay on
  // that one (ctest runs each test in a process of its own).
  if (gdk_display_get_default())
    GTEST_SKIP() << "GTK already has a display in this process: run this test alone";
  ov::testing::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ::setenv("DISPLAY", display.name().c_str(), 1);
  std::vector<WindowEvent> events;
  ShellHandlers h;
  h.on_window_event = [&](const WindowEvent& e) { events.push_back(e); };
  run(options(), h, [&](GtkShell& shell) {
    ASSERT_TRUE(shell.set_window_position(kMainWindow, 300, 200));
    ASSERT_TRUE(shell.show_window(kMainWindow));
    std::string id;
    std::pair<int, int> origin{-1, -1};
    ASSERT_TRUE(pump_until([&] {
      id = xdotool({"search", "--onlyvisible", "--name", "^Orvanel$"});
      id = id.substr(0, id.find('\n'));
      return !id.empty() && (origin = window_origin(id)).first >= 0;
    }));
    auto [x, y] = origin;
    // The press reaches the page, whose handler asks the shell to move the window before this
    // script's answer comes back on the same connection: only then does the pointer move.
    eval(shell, kMainWindow, R"(window.pressed = false;
        document.addEventListener("mousedown", () => { window.pressed = true; }, true); return 1;)");
    xdotool({"mousemove", std::to_string(x + 400), std::to_string(y + 12), "mousedown", "1"});
    ASSERT_TRUE(pump_until([&] { return eval(shell, kMainWindow, "return window.pressed;") == true; }));
    xdotool({"mousemove", std::to_string(x + 450), std::to_string(y + 40), "mousemove", std::to_string(x + 500),
             std::to_string(y + 62), "mouseup", "1"});
    std::pair<int, int> moved;
    EXPECT_TRUE(pump_until([&] {
      moved = window_origin(id);
      return moved == std::pair{x + 100, y + 50};
    })) << moved.first - x << "," << moved.second - y;
    auto [moved_x, moved_y] = moved;

    // The close button in the page's top strip asks the program; the window stays. It sits in
    // the corner the desktop's layout gives it, mirrored while the pages read right to left: its
    // centre 18 pixels from that side and 15 from the top of the page, behind the frame GTK
    // draws without a compositor (6 pixels).
    const auto geometry = xdotool({"getwindowgeometry", "--shell", id});
    const int width = std::atoi(geometry.c_str() + geometry.find("WIDTH=") + 6);
    const struct {
      const char* layout;
      bool right_to_left;
      bool at_left;
    } corners[] = {{"close,minimize,maximize:", false, true},
                   {"appmenu:minimize,maximize,close", false, false},
                   {"appmenu:minimize,maximize,close", true, true},
                   {"close:", true, false}};
    for (const auto& corner : corners) {
      SCOPED_TRACE(std::string(corner.layout) + (corner.right_to_left ? " right to left" : ""));
      g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", corner.layout, nullptr);
      shell.set_right_to_left(corner.right_to_left);
      EXPECT_EQ(shell.desktop().window_buttons, parse_decoration_layout(corner.layout));
      // The bar that now holds the close button may have just been shown: the click waits until
      // GTK has placed the button in its corner, and until the X server has the window state that
      // goes with it (xdotool clicks on another connection).
      const std::pair<int, int> corner_point{corner.at_left ? 24 : width - 24, 21};
      std::optional<std::pair<int, int>> button;
      EXPECT_TRUE(pump_until([&] { return (button = shown_close_button()) == corner_point; }, 5s))
          << (button ? std::to_string(button->first) + "," + std::to_string(button->second) : "none");
      gdk_display_sync(gdk_display_get_default());
      events.clear();
      xdotool({"mousemove", std::to_string(moved_x + corner_point.first),
               std::to_string(moved_y + corner_point.second), "click", "1"});
      EXPECT_TRUE(pump_until([&] {
        return std::ranges::any_of(events, [](const WindowEvent& e) {
          return e.label == "main" && e.kind == WindowEventKind::close_requested;
        });
      }, 5s));
      EXPECT_TRUE(*shell.window_visible(kMainWindow));
    }
  });
}

// The flyout fits its page: a size below the one it has is taken as well as a larger one.
TEST_F(GtkShellTest, TheFlyoutTakesTheSizeItsPageAsksFor) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  run(options(), {}, [&](GtkShell& shell) {
    ASSERT_TRUE(shell.show_window(kFlyoutWindow));
    for (auto [width, height] : {std::pair{300, 140}, std::pair{340, 400}, std::pair{280, 120}}) {
      ASSERT_TRUE(shell.set_window_size(kFlyoutWindow, width, height));
      const std::string wanted = "WIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) + "\n";
      // The flyout among this process's visible windows (the main one may be shown too); a busy
      // X server takes its time to map it and to apply the size.
      std::string sizes;
      EXPECT_TRUE(pump_until([&] {
        std::istringstream ids(
            xdotool({"search", "--onlyvisible", "--pid", std::to_string(::getpid()), "--name", "^Orvanel$"}));
        sizes.clear();
        for (std::string id; std::getline(ids, id);) {
          auto text = xdotool({"getwindowgeometry", "--shell", id});
          if (auto at = text.find("WIDTH="); at != std::string::npos) sizes += text.substr(at) + " ";
        }
        return sizes.find(wanted) != std::string::npos;
      }, 20s)) << sizes;
    }
  });
}

}  // namespace
}  // namespace ov::shell::gtk
