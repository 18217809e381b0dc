/*
 * Each case drives its own FakeShell from both sides: as the program, through calls such as
 * show_window or run_on_main, and as the user or system, through calls such as click_tray or
 * invoke. What the fake recorded is then compared with expected values, often whole lists, so an
 * extra or reordered record fails as surely as a missing one. Handlers must be installed by run
 * before events or page calls are delivered. Cases with threads wait for the answer or join before
 * they read what another thread wrote.
 */
#include "shell/fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ov::shell {
namespace {

using namespace std::chrono_literals;

TEST(FakeShell, RecordsWindowOperationsAndKeepsState) {
  FakeShell shell;
  EXPECT_TRUE(shell.window_exists("main"));
  EXPECT_FALSE(*shell.window_visible("flyout"));
  // window() returns a reference to the live state, so this write is what unminimize_window later
  // clears.
  shell.window("main").minimized = true;
  EXPECT_TRUE(shell.unminimize_window("main"));
  EXPECT_TRUE(shell.show_window("main"));
  EXPECT_TRUE(shell.focus_window("main"));
  EXPECT_TRUE(shell.set_window_size("flyout", 320, 200));
  EXPECT_TRUE(shell.set_window_position("flyout", -5, 40));
  EXPECT_FALSE(shell.show_window("nope"));
  // The failed call on "nope" is listed too, while the queries above (window_exists,
  // window_visible) leave no entry.
  EXPECT_EQ(shell.window_calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main",
                                                            "size flyout 320x200", "position flyout -5,40",
                                                            "show nope"}));
  EXPECT_TRUE(*shell.window_visible("main"));
  EXPECT_FALSE(*shell.window_minimized("main"));
  EXPECT_EQ(shell.window("flyout").width, 320);
  shell.fail_window("main", "gone");
  // This tests that the query failed, not that the window is hidden: "main" was shown above, and
  // dereferencing here would read a value that isn't there.
  EXPECT_FALSE(shell.window_visible("main"));
}

TEST(FakeShell, DeliversEventsToTheHandlers) {
  FakeShell shell;
  std::vector<std::string> seen;
  ShellHandlers h;
  h.on_run_event = [&](const RunEvent& e) {
    // The kind is recorded as its number, so the expected "run 0" (from run) and "run 1" (the exit
    // request) depend on the order of the enumerators.
    seen.push_back("run " + std::to_string(static_cast<int>(e.kind)));
    return e.kind == RunEventKind::exit_requested && !e.code;  // holds back exits from outside
  };
  h.on_window_event = [&](const WindowEvent& e) { seen.push_back("window " + e.label); };
  h.on_tray_event = [&](const TrayEvent& e) { seen.push_back("tray " + std::to_string(e.icon.x)); };
  h.on_menu_event = [&](std::string_view id) { seen.push_back("menu " + std::string(id)); };
  h.on_second_instance = [&](std::vector<std::string> args, std::string cwd) {
    seen.push_back("second " + args.at(0) + " " + cwd);
  };
  EXPECT_EQ(shell.run(h), 0);
  shell.deliver_window_event("flyout", WindowEventKind::focus_lost);
  shell.click_tray(Rect{12, 0, 24, 24});
  shell.click_menu("quit");
  shell.launch_second_instance({"--hidden"}, "/tmp");
  EXPECT_TRUE(shell.request_exit_from_outside());
  EXPECT_FALSE(shell.exit_code());
  shell.request_exit(0);
  EXPECT_EQ(shell.exit_code(), 0);
  // "run 1" appears once, for the request from outside; request_exit(0) ended the run without
  // reaching on_run_event. The tray's x reads 12.000000 because std::to_string prints a
  // floating-point value with six decimals.
  EXPECT_EQ(seen, (std::vector<std::string>{"run 0", "window flyout", "tray 12.000000", "menu quit",
                                            "second --hidden /tmp", "run 1"}));
  // One element holding code 0; the request from outside is not among the program's own.
  EXPECT_EQ(shell.exit_requests(), (std::vector<std::optional<int>>{0}));
}

TEST(FakeShell, PostedWorkRunsWhenPumped) {
  FakeShell shell;
  int ran = 0;
  shell.post([&] {
    ++ran;
    shell.post([&] { ++ran; });
  });
  EXPECT_EQ(ran, 0);
  // The inner job is posted while the outer one runs, and the same pump picks it up, hence 2.
  EXPECT_EQ(shell.run_posted(), 2u);
  EXPECT_EQ(ran, 2);
  shell.set_on_main_thread(false);
  EXPECT_FALSE(shell.on_main_thread());
  // Only the answer of on_main_thread changed: the work still runs inside this call, so ran is 3
  // with no pump.
  EXPECT_TRUE(shell.run_on_main([&] { ++ran; }));
  EXPECT_EQ(ran, 3);
}

// With a main thread of its own, work from other threads runs there, later, while the caller
// waits; work still waiting when that thread ended never runs and its caller hears so.
TEST(FakeShell, MainWorkOnItsOwnThreadRunsThereOrAnswersThatItDidNot) {
  FakeShell shell;
  shell.run_main_work_on_own_thread(std::chrono::milliseconds(1));
  EXPECT_TRUE(shell.on_main_thread());  // the test's thread acts as the main thread
  std::thread other([&] {
    EXPECT_FALSE(shell.on_main_thread());
    // A plain variable is enough, since run_on_main returns only after the job has run.
    std::thread::id ran_on;
    EXPECT_TRUE(shell.run_on_main([&] {
      ran_on = std::this_thread::get_id();
      EXPECT_TRUE(shell.on_main_thread());
    }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
  });
  other.join();

  FakeShell busy;
  // The hour keeps the job from falling due before the thread is ended below.
  busy.run_main_work_on_own_thread(std::chrono::hours(1));
  // Starts true so that the false expected later can only come from run_on_main.
  bool answered = true;
  std::atomic<bool> ran{false};
  std::thread caller([&] { answered = busy.run_on_main([&] { ran = true; }); });
  // Ending the thread before the job is queued would test only a late call, which the last check
  // covers, and not a waiting one.
  while (busy.main_jobs_waiting() == 0)
    std::this_thread::yield();
  busy.end_main_thread();
  caller.join();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(ran);
  // A fresh thread is needed because the test's own counts as the main thread.
  std::thread([&] { EXPECT_FALSE(busy.run_on_main([&] { ran = true; })); }).join();
  EXPECT_FALSE(ran);
}

TEST(FakeShell, PageCallsAreCheckedAndAnswered) {
  FakeShell shell;
  std::thread later;
  ShellHandlers h;
  h.on_command = [&](CommandCall call, CommandReply reply) {
    if (call.name == "get_view") {
      reply(std::string(R"({"window":")" + call.window + R"("})"));
    } else if (call.name == "forget") {
      reply(fail("Not on this system."));
    } else {
      // The reply is copied into the thread, which may outlive this handler call. Only one call
      // may reach this branch: assigning over a thread not yet joined would terminate the program.
      later = std::thread([reply] { reply(std::string("null")); });
    }
  };
  shell.run(h);
  auto view = shell.invoke("get_view", "{}", "flyout");
  ASSERT_TRUE(view.answered());
  EXPECT_EQ(view.answer()->value(), R"({"window":"flyout"})");
  EXPECT_EQ(shell.invoke("forget", R"({"id":"x"})").answer()->error().text, "Not on this system.");
  auto async = shell.invoke("check_update");
  ASSERT_TRUE(async.wait(5s));
  later.join();
  EXPECT_EQ(async.replies(), 1);

  // Refused names never reach the program; the shell's own operations are handled here.
  EXPECT_EQ(shell.invoke("shell:login_item|enable").answer()->error().text, "shell:login_item|enable not allowed");
  EXPECT_EQ(shell.invoke("nope").answer()->error().text, "Command nope not found");
  // Arguments are judged as the real shell judges them (shell/page_message.h).
  EXPECT_EQ(shell.invoke("forget", "[1]").answer()->error().text, "a call's arguments must be a JSON object");
  // The arguments are an object, so they pass the check above, but the 200 nested arrays exceed
  // the limit of 128.
  EXPECT_EQ(shell.invoke("forget", "{\"id\":" + std::string(200, '[') + std::string(200, ']') + "}")
                .answer()->error().text,
            "a call's arguments may nest at most 128 levels");
  // get_view, the first forget and check_update; the two refused names and the two refused
  // argument texts don't count.
  EXPECT_EQ(shell.commands_delivered().size(), 3u);
  shell.window("flyout").visible = true;
  EXPECT_TRUE(shell.invoke("shell:window|hide", "{}", "flyout").answer()->ok());
  EXPECT_FALSE(shell.window("flyout").visible);
  // No window is named, so the call comes from the main window and its drag count rises.
  EXPECT_TRUE(shell.invoke("shell:window|start_dragging").answer()->ok());
  EXPECT_EQ(shell.window("main").dragged, 1);
}

TEST(FakeShell, RecordsTrayAlertsUrlsAndLoginItem) {
  FakeShell shell;
  shell.emit("changed", "null");
  shell.emit_to("flyout", "flyout-shown", "null");
  EXPECT_EQ(shell.emitted(), (std::vector<FakeShell::Emitted>{{std::nullopt, "changed", "null"},
                                                              {"flyout", "flyout-shown", "null"}}));
  Menu menu{{MenuItem::Kind::item, "quit", "Quit", true, {}}};
  EXPECT_TRUE(shell.set_tray_menu(menu));
  const TrayIcon icon{"arrow-symbolic", "/icons", {{1, 2}}};
  EXPECT_TRUE(shell.set_tray_icon(icon));
  EXPECT_TRUE(shell.set_tray_tooltip("tip"));
  // The failure is used up by the next tray setter, so the first set_tray_visible fails and the
  // same call then succeeds.
  shell.fail_next_tray_call("no tray");
  EXPECT_FALSE(shell.set_tray_visible(false));
  EXPECT_TRUE(shell.set_tray_visible(false));
  EXPECT_EQ(shell.tray_menu(), menu);
  EXPECT_EQ(shell.tray_icon(), icon);
  EXPECT_EQ(shell.tray_tooltip(), "tip");
  // Compares with a held false; an optional never set would not be equal.
  EXPECT_EQ(shell.tray_visible(), false);

  shell.queue_alert_answer(std::size_t{1});
  // The queued 1 is the zero-based index of "Quit"; the next alert finds the queue empty and
  // answers 0.
  EXPECT_EQ(*shell.alert({"t", "x", {"Move", "Quit"}}), 1u);
  EXPECT_EQ(*shell.alert({"t", "x", {"OK"}}), 0u);
  EXPECT_EQ(shell.alerts().size(), 2u);

  EXPECT_TRUE(shell.open_url("https://example.org/"));
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.org/"});
  EXPECT_TRUE(shell.set_activation_policy(ActivationPolicy::accessory));
  EXPECT_EQ(shell.activation_policies(), std::vector<ActivationPolicy>{ActivationPolicy::accessory});

  shell.fail_next_login_item("denied");
  EXPECT_FALSE(shell.set_login_item(true));
  EXPECT_FALSE(*shell.login_item_enabled());
  EXPECT_TRUE(shell.set_login_item(true));
  EXPECT_TRUE(*shell.login_item_enabled());
  // Both attempts are recorded, though the denied one left the login item off.
  EXPECT_EQ(shell.login_item_calls(), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace ov::shell
