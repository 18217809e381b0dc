#include "main/bridge.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "i18n/language_settings.h"
#include "main/behaviour_fixture.h"
#include "main/input_texts.h"
#include "main/quit.h"
#include "server/pairing_ops.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;
using namespace std::chrono_literals;
using Json = nlohmann::json;

events::SessionStarted started(std::string id, std::string name, bool just_paired = false,
                               bool auto_idle = false) {
  events::SessionStarted e;
  e.phone_id = std::move(id);
  e.name = std::move(name);
  e.os = "android";
  e.app = "2.0.1";
  e.aid = "phone-aid";
  e.just_paired = just_paired;
  e.auto_idle = auto_idle;
  return e;
}

class BridgeTest : public BehaviourFixture {
 protected:
  void handle(const ServerEvent& event) { handle_server_event(*handle_, event); }

  std::vector<Json> events_named(std::string_view name) {
    std::vector<Json> out;
    for (auto& e : take_events()) {
      if (e["event"] == name)
        out.push_back(e["properties"]);
    }
    return out;
  }

  // What reached the notification centre, once the notifier's thread has sent what it holds.
  std::vector<RecordingNotificationCenter::Posted> notices() {
    app().notifier->wait_posted();
    return center_->posted();
  }
  int permission_requests() {
    app().notifier->wait_posted();
    return center_->permission_requests();
  }

  // Stands in for the usage events' sender thread until the quit's flush, which it answers: the
  // names of the events queued ahead of the flush, and whether it came.
  void answer_the_flush(std::vector<std::string>& before_flush, std::atomic<bool>& flushed) {
    while (auto message = events_->receive()) {
      if (auto* flush = std::get_if<TelemetryFlush>(&*message)) {
        flushed = true;
        flush->reply.send(Unit{});
        return;
      }
      before_flush.push_back(std::get<TelemetryEvent>(*message).body["event"]);
    }
  }

  std::vector<std::string> notification_titles() {
    std::vector<std::string> out;
    for (const auto& posted : notices())
      out.push_back(posted.title);
    return out;
  }
};

TEST_F(BridgeTest, ASessionStartResetsInputTracksTheSessionNotifiesAndClosesTheAddDialog) {
  start_behaviours();
  open_add_dialog();
  ASSERT_TRUE(is_pairing_open(server()));
  app().notice.set(Notice{"not_paired", clock_now()});
  quiet();
  shell_.clear_emitted();
  shell_.run_posted();
  (void)take_events();
  advance(61s);

  handle(started("p1", "Ann", true));
  // Besides the pages' "changed", which waits for the main loop's turn as well.
  const std::size_t posted = shell_.posted_count();
  auto emitted = page_events();
  ASSERT_GE(emitted.size(), 2u);
  EXPECT_EQ(emitted.front(), "input-reset>main");
  for (std::size_t i = 1; i < emitted.size(); ++i)
    EXPECT_EQ(emitted[i], "changed");  // the bridge's own, and the server's for the closed window
  auto session = events_named("desktop_session_start");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0], (Json{{"first_for_phone", true}, {"phone_app_version", "2.0.1"},
                              {"phone_distinct_id", "phone-aid"}, {"phone_os", "android"}}));
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"paired"});
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Ann connected"});
  EXPECT_EQ(permission_requests(), 1);
  EXPECT_FALSE(app().notice.get());
  EXPECT_FALSE(app().add_open.load());
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_GE(posted, 2u);  // the tray refresh

  handle(events::SessionEnded{"p1", "read_failed"});
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"session_end:read_failed"});
  EXPECT_EQ(page_events().back(), "changed");
}

// The link's thread is busy when a quit comes, so the bridge has not yet handled a session's
// start and end that the server published: the quit waits for it, and both usage events go
// out ahead of its flush.
TEST_F(BridgeTest, AQuitWaitsForTheBridgeToTurnPublishedSessionsIntoUsageEvents) {
  start_behaviours();
  std::promise<void> release;
  asio::post(handle_->runtime(), [busy = release.get_future().share()] { busy.wait(); });
  server().publish(started("p1", "Pixel"));
  server().publish(events::SessionEnded{"p1", "phone_closed"});

  std::atomic<bool> flushed{false};
  std::vector<std::string> before_flush;
  std::thread sender([&] { answer_the_flush(before_flush, flushed); });
  std::thread quit([&] { run_quit_sequence(*handle_); });
  // The link's thread goes on once the quit waits for the bridge, or has flushed without it.
  while (app().bridge.waiting() == 0 && !flushed)
    std::this_thread::yield();
  release.set_value();
  quit.join();
  sender.join();
  EXPECT_EQ(before_flush, (std::vector<std::string>{"desktop_session_start", "desktop_session_end"}));
}

// The quit stops waiting for the link's thread while the bridge is in the middle of a session's
// end: the session is no longer open, and its end is not queued yet. The quit, finding no open
// session, waits for that step to finish, so the end goes out ahead of its flush.
TEST_F(BridgeTest, AQuitThatStopsWaitingForTheBridgeStillFlushesTheEndItIsRecording) {
  struct Hold {
    std::atomic<bool> armed{false};
    std::promise<void> entered;
    std::promise<void> release;
  };
  auto hold = std::make_shared<Hold>();
  on_telemetry_clock_ = [hold, released = hold->release.get_future().share()] {
    if (hold->armed.exchange(false)) {
      hold->entered.set_value();
      released.wait();
    }
  };
  auto options = behaviour_options();
  options.quit_wait = 200ms;
  start_behaviours(options);
  handle(started("p1", "Pixel"));
  ASSERT_EQ(names_of(take_events()), std::vector<std::string>{"desktop_session_start"});

  // The end's length is measured after the session left the open ones: the bridge stops there.
  hold->armed = true;
  server().publish(events::SessionEnded{"p1", "phone_closed"});
  hold->entered.get_future().wait();

  std::atomic<bool> flushed{false};
  std::vector<std::string> before_flush;
  std::thread sender([&] { answer_the_flush(before_flush, flushed); });
  // Its wait for the bridge gives up, as the bridge is held.
  std::thread quit([&] { run_quit_sequence(*handle_); });
  // The bridge goes on once the quit waits for the open sessions, or has flushed without them.
  while (open_session_waits(*app().telemetry) == 0 && !flushed)
    std::this_thread::yield();
  hold->release.set_value();
  quit.join();
  sender.join();
  EXPECT_EQ(before_flush, std::vector<std::string>{"desktop_session_end"});
}

// However far behind the bridge is, a quit waits at most twice its wait: the bridge's catching
// up shares the time of the input drain and the sessions' ends, the flush has its own.
TEST_F(BridgeTest, AQuitWaitsAtMostTwiceItsWait) {
  auto options = behaviour_options();
  options.quit_wait = 1s;
  start_behaviours(options);
  ++server().live_sessions;  // a session task that does not end in time
  std::promise<void> release;
  asio::post(handle_->runtime(), [busy = release.get_future().share()] { busy.wait(); });
  server().publish(started("p1", "Pixel"));
  std::atomic<bool> flushed{false};
  std::vector<std::string> before_flush;
  std::thread sender([&] { answer_the_flush(before_flush, flushed); });
  const auto began = std::chrono::steady_clock::now();
  run_quit_sequence(*handle_);
  const auto took = std::chrono::steady_clock::now() - began;
  release.set_value();
  sender.join();
  --server().live_sessions;
  // The session's end took the whole first wait; the bridge had none left.
  EXPECT_LT(took, 2 * options.quit_wait);
  EXPECT_EQ(shell_.exit_requests(), std::vector<std::optional<int>>{0});
}

TEST_F(BridgeTest, AnAutomaticIdleReconnectionLeavesTheAddDialogAndItsPairingWindowOpen) {
  start_behaviours();
  open_add_dialog();
  handle(started("p1", "Ann", false, true));
  EXPECT_TRUE(app().add_open.load());
  EXPECT_TRUE(is_pairing_open(server()));
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"session_start"});
}

TEST_F(BridgeTest, TheConnectedNotificationWaitsAMinuteAfterStartAndAfterThePhoneLeft) {
  start_behaviours();
  advance(59s);
  handle(started("p1", "Ann"));
  EXPECT_TRUE(notices().empty());

  advance(2s);
  handle(events::SessionEnded{"p1", "read_failed"});
  advance(59s);
  handle(started("p1", "Ann"));
  EXPECT_TRUE(notices().empty());

  handle(events::SessionEnded{"p1", "read_failed"});
  advance(60s);
  handle(started("p1", "Ann"));
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Ann connected"});

  // A session taken over by a newer connection leaves no away entry.
  handle(events::SessionEnded{"p1", "taken_over"});
  handle(started("p1", "Ann"));
  EXPECT_EQ(notification_titles(), (std::vector<std::string>{"Ann connected", "Ann connected"}));
}

TEST_F(BridgeTest, AClickOnANotificationShowsTheSettingsWindowWhereverTheIconIs) {
  hidden_ = true;
  start_behaviours();
  ASSERT_EQ(call("set_place", R"({"place":"hidden"})"), "null");
  shell_.window(shell::kMainWindow).visible = false;
  advance(61s);
  handle(started("p1", "Ann"));
  ASSERT_EQ(notices().size(), 1u);
  center_->click(notices()[0].id);
  shell_.run_posted();
  EXPECT_TRUE(shell_.window(shell::kMainWindow).visible);
}

TEST_F(BridgeTest, RefusalsSetTheNoticeAndVersionNoticesShowOnceIn600Seconds) {
  start_behaviours();
  handle(events::Refused{"version_phone_newer"});
  auto first = app().notice.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reason, "version_phone_newer");
  advance(599s);
  handle(events::Refused{"version_phone_newer"});
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Update Orvanel on this computer"});
  EXPECT_EQ(app().notice.get()->set_at, clock_now());
  advance(1s);
  handle(events::Refused{"version_phone_newer"});
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_EQ(last_breadcrumbs(3), (std::vector<std::string>(3, "refused:version_phone_newer")));
  EXPECT_EQ(events_named("desktop_refused"),
            (std::vector<Json>(3, Json{{"reason", "version_phone_newer"}, {"stage", "handshake"}})));

  // Another code: its event and "changed" only.
  app().notice.set(std::nullopt);
  shell_.clear_emitted();
  handle(events::Refused{"bad_proof"});
  EXPECT_FALSE(app().notice.get());
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"refused:version_phone_newer"});
  EXPECT_EQ(events_named("desktop_refused"),
            (std::vector<Json>{{{"reason", "bad_proof"}, {"stage", "handshake"}}}));
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
  EXPECT_EQ(notices().size(), 2u);

  handle(events::Refused{"not_paired"});
  EXPECT_EQ(app().notice.get()->reason, "not_paired");
  EXPECT_EQ(notices().size(), 2u);
}

TEST_F(BridgeTest, AConfirmationRequestIsShownOnlyWhilePairingCanRun) {
  start_behaviours();
  handle(events::SasRequested{"Ann", "Pixel", "123 456", 7});
  EXPECT_FALSE(app().sas.get());
  EXPECT_TRUE(shell_.emitted().empty());

  open_add_dialog();
  ASSERT_TRUE(is_pairing_open(server()));
  quiet();
  shell_.clear_emitted();
  handle(events::SasRequested{"Ann", "Pixel", "123 456", 8});
  EXPECT_EQ(app().sas.get(), (SasPrompt{"Ann", "Pixel", "123 456", 8}));
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
  handle(events::SasWithdrawn{7});
  EXPECT_TRUE(app().sas.get());
  handle(events::SasWithdrawn{8});
  EXPECT_FALSE(app().sas.get());
}

// The bridge runs on the link's thread; the prompt's request and its withdrawal reach the main
// thread in the order the server published them, so a withdrawal that follows its request at
// once leaves no prompt whose Allow would do nothing.
TEST_F(BridgeTest, AConfirmationWithdrawnAtOnceLeavesNoPrompt) {
  start_behaviours();
  open_add_dialog();
  ASSERT_TRUE(is_pairing_open(server()));
  quiet();
  shell_.set_on_main_thread(false);  // the link's thread, as in the program
  handle(events::SasRequested{"Ann", "Pixel", "123 456", 9});
  handle(events::SasWithdrawn{9});
  shell_.set_on_main_thread(true);
  shell_.run_posted();
  EXPECT_FALSE(app().sas.get());
}

// Session events carry their session's id: the end of a phone's older session that comes after
// its newer one started (a take-over) ends nothing of the newer one, and an older session's start
// that comes late starts nothing.
TEST_F(BridgeTest, AnOlderSessionsEventsLeaveThePhonesNewerSessionAlone) {
  start_behaviours();
  advance(61s);
  auto session = [](std::uint64_t id) {
    auto e = started("p1", "Ann");
    e.session_id = id;
    return e;
  };
  handle(session(7));
  handle(events::SessionEnded{"p1", "taken_over", 5});
  handle(session(5));
  EXPECT_EQ(open_session_ids(*app().telemetry), std::vector<std::string>{"p1"});
  EXPECT_EQ(names_of(take_events()), std::vector<std::string>{"desktop_session_start"});
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Ann connected"});

  // The newer session's own end is the phone's end.
  handle(events::SessionEnded{"p1", "phone_closed", 7});
  EXPECT_TRUE(open_session_ids(*app().telemetry).empty());
  EXPECT_EQ(names_of(take_events()), std::vector<std::string>{"desktop_session_end"});
  // And the phone's next session starts as any.
  handle(session(8));
  EXPECT_EQ(names_of(take_events()), std::vector<std::string>{"desktop_session_start"});
}

TEST_F(BridgeTest, PairingAndPresetEventsBecomeUsageEventsAndMainWindowEvents) {
  start_behaviours();
  handle(events::PairingOpened{});
  handle(events::PairingResult{"refused", std::nullopt});
  handle(events::PairingResult{"paired", "qr"});
  auto events = take_events();
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"desktop_pairing_opened",
                                                         "desktop_pairing_result",
                                                         "desktop_pairing_result"}));
  EXPECT_EQ(events[0]["properties"], Json::object());
  EXPECT_EQ(events[1]["properties"], (Json{{"result", "refused"}}));
  EXPECT_EQ(events[2]["properties"], (Json{{"method", "qr"}, {"result", "paired"}}));

  shell_.clear_emitted();
  handle(events::PresetsChanged{});
  handle(events::PresetInteraction{});
  handle(events::PhoneUpdated{"p1"});
  EXPECT_EQ(page_events(), (std::vector<std::string>{"presets-changed>main",
                                                     "preset-interaction>main", "changed"}));
}

TEST_F(BridgeTest, ALaggedReceiverRefreshesTheTrayOnceAndGoesOnWithTheEventsStillHeld) {
  start_behaviours();
  Broadcast<ServerEvent> broadcast(server_event_capacity);
  auto receiver = broadcast.subscribe();
  for (int i = 0; i < 70; ++i)
    broadcast.send(events::PresetsChanged{});
  shell_.run_posted();
  shell_.clear_emitted();

  asio::io_context io;
  bool ended = false;
  asio::co_spawn(io, forward_server_events(*handle_, std::move(receiver)),
                 [&](std::exception_ptr) { ended = true; });
  io.run_for(200ms);
  EXPECT_EQ(shell_.posted_count(), 2u);  // one tray refresh, and the pages' "changed"
  EXPECT_EQ(count_emitted("changed"), 1);
  EXPECT_EQ(count_emitted("presets-changed"), static_cast<int>(server_event_capacity));
  EXPECT_FALSE(ended);

  { auto gone = std::move(broadcast); }
  io.restart();
  io.run_for(200ms);
  EXPECT_TRUE(ended);
}

// The connect notice says "it types, clicks and scrolls" only where it does: everywhere on X11
// and through an allowed portal, in X11 windows only through XWayland, and not yet elsewhere.
TEST(ConnectedNotice, SaysHowFarThePhonesInputReaches) {
  struct Case {
    InputRoute route;
    bool allowed;
    std::string_view key;
  };
  for (const Case& c : {Case{InputRoute::x11, true, "notify.connected.body"},
                        Case{InputRoute::x11, false, "notify.connected.body.blocked"},
                        Case{InputRoute::xwayland, true, "notify.connected.body.xwayland"},
                        Case{InputRoute::portal, true, "notify.connected.body"},
                        Case{InputRoute::portal, false, "notify.connected.body.portal"},
                        Case{InputRoute::none, false, "notify.connected.body.blocked"}}) {
    EXPECT_EQ(connected_body_key(c.route, c.allowed), c.key) << input_route_text(c.route);
  }
  EXPECT_NE(i18n::translate("notify.connected.body.xwayland").find("X11"), std::string::npos);
}

}  // namespace
}  // namespace ov::app
