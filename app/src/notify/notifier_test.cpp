/*
 * Checks when the notifier posts, holds back or drops a notice. The fixture gives it a hand-set
 * clock, a centre that records posts, timers that are stored instead of run, and a queue that runs
 * work inline, so a result can be read as soon as a call returns. The queue tests leave the clock
 * and the queue at their defaults and use a centre that blocks, to see which thread posts and what
 * is dropped at destruction. The last test posts over a private bus to a mock daemon and reads
 * back the arguments it received.
 */
#include "notify/notifier.h"

#include <pthread.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "dbus/bus_connection.h"
#include "i18n/language_settings.h"
#include "notifications/dbus_notification_center.h"
#include "notifications/recording_notification_center.h"
#include "testing/private_bus.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Posted = RecordingNotificationCenter::Posted;

// The fixture saves the phone under this id, and the tests report sessions under it too. The
// still-away check depends on the match: it posts nothing for a phone that is no longer saved.
const std::string kPhone = "0123456789abcdef0123456789abcdef";

// Makes both the key and the parameters visible in a posted text. With name "Pixel", the key "k"
// gives "[k]Pixel"; a "{name}" left standing in the result shows that no name was passed.
std::string test_translate(std::string_view key, std::span<const i18n::Param> params) {
  return i18n::fill_placeholders("[" + std::string(key) + "]{name}", params);
}

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() {
    // mkdtemp writes the final name over the X's, so it needs a mutable buffer and not a literal.
    std::string pattern = (fs::temp_directory_path() / "ov-notify-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    phones_.push_back({.id = kPhone, .name = "Pixel"});
    NotifierConfig config;
    config.off_marker = folder_ / "notifications-off";
    // The same instant as the initial now_, so the number given to at() is also the age of the
    // program.
    config.started = Clock::time_point(1000s);
    config.center = center_;
    config.translate = &test_translate;
    // This callback and those below capture the fixture and not a value, so a test can change
    // phones_, body_key_ or now_ after the notifier exists and the next call sees it.
    config.saved_phones = [this] { return phones_; };
    config.show_main_window = [this] { ++windows_shown_; };
    config.connected_body_key = [this] { return body_key_; };
    config.now = [this] { return now_; };
    // Stored and never started. A test picks a check by its index, in the order the session ends
    // scheduled them.
    config.run_later = [this](std::chrono::seconds delay, std::function<void()> work) {
      later_.push_back({delay, std::move(work)});
    };
    int n = 0;
    // The counter lives inside the closure, so ids come out as "id1", "id2" in the order they are
    // drawn, starting anew for each test.
    config.new_id = [n]() mutable { return "id" + std::to_string(++n); };
    config.post_queue = [](std::function<void()> work) { work(); };
    notifier_ = Notifier::create(std::move(config));
  }
  ~NotifierTest() override { fs::remove_all(folder_); }

  // Sets the time, it does not add to it: at(160) after at(100) is second 160. It runs no stored
  // check, so a test sets the time first and then calls run_later.
  void at(int seconds_since_start) { now_ = Clock::time_point(1000s + std::chrono::seconds(seconds_since_start)); }
  // Runs the check that the session end at index `i` scheduled.
  void run_later(std::size_t i) {
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_LT(i, later_.size());
    EXPECT_EQ(later_[i].first, 60s);
    // The entry stays in the list, so a test may run the same check again at a later time.
    later_[i].second();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& p : center_->posted())
      out.push_back(p.title);
    return out;
  }
  // The temporary stream closes at the end of the statement, so the marker is on disk before the
  // next notifier call.
  void switch_off() { std::ofstream(folder_ / "notifications-off") << "1"; }

  fs::path folder_;
  std::vector<Phone> phones_;
  std::shared_ptr<RecordingNotificationCenter> center_ = std::make_shared<RecordingNotificationCenter>();
  Clock::time_point now_ = Clock::time_point(1000s);
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> later_;
  int windows_shown_ = 0;
  std::string body_key_ = "notify.connected.body";
  // Declared last and so destroyed first, while the members its callbacks read still exist.
  std::shared_ptr<Notifier> notifier_;
};

TEST_F(NotifierTest, NoConnectedNoticeInTheFirstMinuteOfTheProgram) {
  at(30);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  at(59);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  EXPECT_TRUE(center_->posted().empty());
  // The limit is inclusive: second 59 is still silent, second 60 posts.
  at(60);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // The id is "id1", so the two suppressed calls drew none.
  EXPECT_EQ(center_->posted(),
            (std::vector<Posted>{{"id1", "[notify.connected.title]Pixel", "[notify.connected.body]{name}"}}));
}

// The body says how far the phone's input reaches at the moment the phone connects.
TEST_F(NotifierTest, TheConnectedNoticeSaysHowFarInputReachesNow) {
  at(60);
  body_key_ = "notify.connected.body.xwayland";
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // Leaving at 60 and returning at 200 is an absence of 140 seconds, long enough for a second
  // connected notice. The stored still-away check is not run here, which keeps the count at two.
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  at(200);
  // Changed after the first notice, so the second one passes only if the key is asked for at each
  // connection.
  body_key_ = "notify.connected.body.blocked";
  notifier_->notify_phone_connected(kPhone, "Pixel");
  ASSERT_EQ(center_->posted().size(), 2u);
  EXPECT_EQ(center_->posted()[0].body, "[notify.connected.body.xwayland]{name}");
  EXPECT_EQ(center_->posted()[1].body, "[notify.connected.body.blocked]{name}");
}

TEST_F(NotifierTest, AwayNinetySecondsGivesAStillAwayAndAConnectedNotice) {
  at(100);
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  at(160);
  // The absence is exactly 60 seconds old here, and that is enough for the still-away notice.
  run_later(0);
  // Back after 90 seconds, so the return is announced as well.
  at(190);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  EXPECT_EQ(titles(), (std::vector<std::string>{"[notify.disconnected.title]Pixel",
                                                "[notify.connected.title]Pixel"}));
}

TEST_F(NotifierTest, BackWithinAMinutePostsNothing) {
  at(100);
  notifier_->notify_phone_disconnected(kPhone, "read_failed");
  // Away for 20 seconds only, so the return itself is not announced.
  at(120);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // The return does not withdraw the stored check; it still runs and has to find nothing to
  // report.
  at(160);
  run_later(0);  // the entry was consumed by the return
  EXPECT_TRUE(center_->posted().empty());
}

TEST_F(NotifierTest, LeavingAgainRestartsTheMinute) {
  at(100);
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  at(130);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // Starts a new absence at 130 and schedules a second check, which is index 1.
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  at(160);
  run_later(0);  // finds the entry of 130: younger than a minute
  EXPECT_TRUE(center_->posted().empty());
  // The absence that began at 130 is now 60 seconds old, so the second check posts where the
  // first, at an age of 30, did not.
  at(190);
  run_later(1);
  EXPECT_EQ(titles(), (std::vector<std::string>{"[notify.disconnected.title]Pixel"}));
  at(250);
  run_later(1);  // the entry stays until the next session start
  EXPECT_EQ(titles().size(), 2u);
}

TEST_F(NotifierTest, EndsThatNeverLeadToAStillAwayNotice) {
  // Each round sets the clock back to 100 and returns at 400. The four returns give the four
  // connected notices counted below.
  for (const char* reason : {"quit", "revoked", "taken_over", "host_disconnected"}) {
    at(100);
    notifier_->notify_phone_disconnected(kPhone, reason);
    at(400);
    notifier_->notify_phone_connected(kPhone, "Pixel");
  }
  // These reasons schedule no check at all, which is stronger than a check that runs and posts
  // nothing.
  EXPECT_TRUE(later_.empty());
  // Without an away entry a return counts as after an absence.
  EXPECT_EQ(titles().size(), 4u);
}

TEST_F(NotifierTest, APhoneForgottenMeanwhileGetsNoStillAwayNotice) {
  at(100);
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  // Emptied between the session end and the check, so the saved phones must be looked up when the
  // check runs.
  phones_.clear();
  at(160);
  run_later(0);
  EXPECT_TRUE(center_->posted().empty());
}

TEST_F(NotifierTest, RefusalNoticesAtMostOnceInTenMinutesPerCode) {
  struct Step {
    int at;
    const char* code;
    bool posts;
  };
  // The window is 600 seconds from the last notice of the same code. After the notice at 100,
  // second 699 is 599 later and silent, while 700 is exactly 600 later and posts. The newer-phone
  // code posts at 401 because it has a window of its own. The codes "not_paired" and
  // "pairing_closed" post nothing even at their first use.
  const Step steps[] = {
      {100, "version_phone_older", true},  {400, "version_phone_older", false},
      {401, "version_phone_newer", true},  {402, "not_paired", false},
      {699, "version_phone_older", false}, {700, "version_phone_older", true},
      {700, "pairing_closed", false},
  };
  std::size_t expected = 0;
  for (const auto& step : steps) {
    at(step.at);
    notifier_->notify_phone_refused(step.code);
    // A bool adds 0 or 1, so the total grows only at the steps marked as posting.
    expected += step.posts;
    EXPECT_EQ(center_->posted().size(), expected) << step.code << " at " << step.at;
  }
  // The placeholder stays in the titles because a refusal passes no name.
  EXPECT_EQ(titles(), (std::vector<std::string>{"[notify.phone_older.title]{name}",
                                                "[notify.phone_newer.title]{name}",
                                                "[notify.phone_older.title]{name}"}));
}

TEST_F(NotifierTest, NothingWhileSwitchedOffAndTheRulesStillCount) {
  switch_off();
  at(100);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // Posts nothing but still starts the ten-minute window for this code.
  notifier_->notify_phone_refused("version_phone_older");
  notifier_->notify_phone_disconnected(kPhone, "timeout");
  at(160);
  run_later(0);
  EXPECT_TRUE(center_->posted().empty());
  EXPECT_EQ(center_->permission_requests(), 0) << "no prompt while notifications are off";

  // The notifier is not told of the removal, so it has to look for the marker again when it is
  // about to post.
  fs::remove(folder_ / "notifications-off");
  at(300);
  notifier_->notify_phone_refused("version_phone_older");  // the window runs from 100
  EXPECT_TRUE(center_->posted().empty());
  // The phone left at 100 and returns at 300, so the absence recorded while notices were off makes
  // this one due.
  notifier_->notify_phone_connected(kPhone, "Pixel");
  EXPECT_EQ(center_->posted().size(), 1u);
}

TEST_F(NotifierTest, PermissionIsAskedOnceAtTheFirstSession) {
  EXPECT_EQ(center_->permission_requests(), 0);
  // The clock is still at second 0, where a connected notice is held back; the permission request
  // is not.
  notifier_->notify_phone_connected(kPhone, "Pixel");
  notifier_->notify_phone_connected(kPhone, "Pixel");
  EXPECT_EQ(center_->permission_requests(), 1);
}

TEST_F(NotifierTest, EveryClickBringsTheWindowForward) {
  at(100);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  // Posted directly, with no phone or code involved, and given the next id, "id2".
  notifier_->post_notification("t", "b");
  center_->click("id1");
  center_->click("id2");
  // A second click on the same notice counts again: one click on "id1" and two on "id2" make
  // three.
  center_->click("id2");
  EXPECT_EQ(windows_shown_, 3);
}

TEST_F(NotifierTest, NoCentreMeansNothingIsPosted) {
  center_->present = false;
  // Past the first minute, so a notice would be due and only the absent centre explains the empty
  // list.
  at(100);
  notifier_->notify_phone_connected(kPhone, "Pixel");
  EXPECT_TRUE(center_->posted().empty());
}

// A notification service that answers each call only after two seconds, unless let go.
class SlowCenter final : public NotificationCenter {
 public:
  // Counts the call before it blocks, so wait_for_a_call can return while this one is still in
  // progress. It answers true after a timeout as well as after let_go.
  bool available() override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    // Waiting releases the mutex, which lets the test call let_go or posted meanwhile. Once
    // let_go_ is set it stays set, and later calls return without a wait.
    changed_.wait_for(lock, 2s, [&] { return let_go_; });
    return true;
  }
  void post(const std::string& id, const std::string& title, const std::string&) override {
    char name[16] = {};
    // Records the name of the calling thread, which shows where the post was made. Linux limits
    // thread names to 16 bytes with the terminator, so the buffer fits any of them.
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    posted_.push_back(id + " " + title + " on " + name);
  }
  void request_permission() override {}
  void set_click_handler(ClickHandler) override {}

  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  // Gives up silently after five seconds; the assertions of the test then have to show the
  // failure.
  void wait_for_a_call() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return calls_ > 0; });
  }
  std::vector<std::string> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool let_go_ = false;
  int calls_ = 0;
  std::vector<std::string> posted_;
};

// Makes a notifier with its own clock and queue. It counts as started two minutes ago, past the
// silent first minute, and the marker's folder does not exist, so notices are on.
std::shared_ptr<Notifier> notifier_on(std::shared_ptr<NotificationCenter> center) {
  NotifierConfig config;
  config.off_marker = fs::path("/nonexistent-ov-test/notifications-off");
  config.started = Clock::now() - 120s;
  config.center = std::move(center);
  config.translate = &test_translate;
  int n = 0;
  config.new_id = [n]() mutable { return "id" + std::to_string(++n); };
  return Notifier::create(std::move(config));
}

// The rules run on the thread of the phone link, which must never wait for the service.
TEST(NotifierQueue, ASlowServiceHoldsOnlyTheNotifiersOwnThread) {
  auto center = std::make_shared<SlowCenter>();
  auto notifier = notifier_on(center);
  // The first availability question blocks for up to two seconds, so a caller that waited for it
  // would go past the one-second limit below.
  const auto asked = Clock::now();
  notifier->notify_phone_connected(kPhone, "Pixel");
  notifier->notify_phone_refused("version_phone_older");
  notifier->post_notification("Third", "body");
  EXPECT_LT(Clock::now() - asked, 1s) << "the caller waited for the service";
  center->let_go();
  // Posting happens on another thread, so the list is complete only after this wait.
  notifier->wait_posted();
  EXPECT_EQ(center->posted(), (std::vector<std::string>{"id1 [notify.connected.title]Pixel on ov-notify",
                                                        "id2 [notify.phone_older.title]{name} on ov-notify",
                                                        "id3 Third on ov-notify"}));
}

TEST(NotifierQueue, WhatIsStillQueuedWhenTheNotifierGoesIsNotSent) {
  auto center = std::make_shared<SlowCenter>();
  auto notifier = notifier_on(center);
  notifier->post_notification("First", "body");
  notifier->post_notification("Second", "body");
  // The first notice must already be inside the centre. Otherwise it could still be queued at the
  // reset and would be dropped with the second.
  center->wait_for_a_call();
  // The reset below blocks this thread, so another one has to free the centre. The short sleep
  // gives the reset time to begin while the call is still held.
  std::thread let_go([&] {
    std::this_thread::sleep_for(100ms);
    center->let_go();
  });
  notifier.reset();  // waits for the call in progress only
  // The thread uses the local centre by reference, so it must end before the test returns.
  let_go.join();
  EXPECT_EQ(center->posted(), std::vector<std::string>{"id1 First on ov-notify"});
}

TEST(NotifierOnABus, ThePostCarriesTheTranslatedTitleAndBody) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto mock = bus.start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
  ASSERT_TRUE(mock.running());
  auto center = DbusNotificationCenter::connect(bus.address());
  ASSERT_TRUE(center) << center.error().text;

  // Captured by reference in the translate callback. It is declared before the notifier and so
  // outlives it.
  const i18n::LanguageSettings spanish([] { return std::vector<std::string>{"es-ES"}; },
                                       i18n::load_translations());
  NotifierConfig config;
  config.off_marker = fs::path("/nonexistent-ov-test/notifications-off");
  config.started = Clock::now() - 120s;
  config.center = std::shared_ptr<NotificationCenter>(std::move(*center));
  config.translate = [&](std::string_view key, std::span<const i18n::Param> params) {
    return spanish.translate(key, params);
  };
  auto notifier = Notifier::create(std::move(config));
  // The angle brackets have to arrive in the title as they are, not escaped as markup.
  notifier->notify_phone_connected(kPhone, "Pixel <7>");
  notifier->notify_phone_refused("version_phone_newer");
  // Without this wait the daemon's call log could be read before both notices are in it.
  notifier->wait_posted();

  auto opened = dbus::open_bus(bus.address(), G_BUS_TYPE_SESSION);
  ASSERT_TRUE(opened);
  GDBusConnection* peer = *opened;
  // Asks the mock for its recorded Notify calls, each a timestamp with an array of boxed
  // arguments. The error pointer is null, so a failure or the five-second timeout shows only as a
  // null reply.
  GVariant* reply = g_dbus_connection_call_sync(
      peer, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
      G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  std::vector<std::pair<std::string, std::string>> posted;
  // Every argument is boxed in a variant and has to be unwrapped before it can be read as a
  // string. The text is copied because its memory belongs to the value released next.
  const auto child_text = [](GVariant* args, gsize index) {
    GVariant* boxed = g_variant_get_child_value(args, index);
    GVariant* value = g_variant_get_variant(boxed);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(boxed);
    return text;
  };
  // The reply is a tuple, and the list of calls is its only member.
  GVariant* calls = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    // Child 0 is the timestamp, child 1 the arguments.
    GVariant* args = g_variant_get_child_value(call, 1);
    // In the Notify call the summary is argument 3 and the body argument 4, counted from zero.
    posted.emplace_back(child_text(args, 3), child_text(args, 4));
    g_variant_unref(args);
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  g_object_unref(peer);

  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].first, "Pixel <7> se ha conectado");
  EXPECT_EQ(posted[0].second, "Por Wi\u2011Fi. Ya escribe, hace clic y desplaza en este ordenador.");
  EXPECT_EQ(posted[1].first, "Actualiza Orvanel en este ordenador");
  EXPECT_EQ(posted[1].second,
            "Un tel\u00e9fono con una versi\u00f3n m\u00e1s reciente de Orvanel intent\u00f3 conectarse.");
}

}  // namespace
}  // namespace ov
