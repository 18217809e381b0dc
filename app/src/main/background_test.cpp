/*
 * Drives the status pass, its loop and the Bluetooth wake by direct calls on the test's thread,
 * with a fake shell and a device list the test sets. Tests save phones, start the behaviours,
 * choose what the next read returns, then look at read counts, posted work, page events and
 * telemetry. The session tests add a simulated phone that really connects to the server, because
 * wakes and name learning need a current session.
 */
#include "main/background.h"

#include <gtest/gtest.h>

#include "main/behaviour_fixture.h"
#include "server/session_registry.h"
#include "simulator/phone_sim.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;

// One flag fills the builder's last two arguments. The le address stays unset, and tests that need
// it or can_unpair set them on the result.
BtDevice device(std::string id, std::string name, bool connected) {
  return testing::bt_device(std::move(id), std::move(name), connected, connected);
}
using namespace std::chrono_literals;
using Json = nlohmann::json;


// An empty optional for bonded means the phone has not said whether it holds a pairing.
Phone saved(std::string id, std::string name, std::string bt_name, std::optional<bool> bonded) {
  Phone p{std::move(id), std::move(name), "Pixel", std::string(64, 'c'), 1, 2};
  p.bt_name = std::move(bt_name);
  p.bt_bonded = bonded;
  return p;
}

class BackgroundTest : public BehaviourFixture {
 protected:
  // Returns a copy made under the lock; empty when no pass has written a value for this phone.
  std::optional<Json> phone_value(const std::string& id) {
    std::lock_guard lock(server().phone_maps().mutex);
    auto& values = server().phone_maps().values;
    if (auto it = values.find(id); it != values.end())
      return it->second;
    return std::nullopt;
  }
  // Taking the events also removes them, so a second call sees just what was sent since the first.
  std::vector<Json> mismatches() {
    std::vector<Json> out;
    for (auto& e : take_events()) {
      if (e["event"] == "desktop_bt_mismatch")
        out.push_back(e["properties"]["side"]);
    }
    return out;
  }
  // Shared by the passes of one test, so that a repeated disagreement meets the memory of the
  // first.
  StatusLoopState loop_;
};

TEST_F(BackgroundTest, ThePassReadsOnlyWhileTheIconShowsAPhoneIsConnectedOrAWindowIsVisible) {
  save_phones({saved("p1", "Ann", "Ann BT", true)});
  hidden_ = true;
  start_behaviours();
  set_devices(std::vector<BtDevice>{device("AAAAAAAAAAAA", "Ann BT", false)});
  // This place is neither of the two that open the gate, no phone is connected and no window
  // shows, so the pass must return before it reaches the reader.
  app().place.set("dock");
  EXPECT_FALSE(status_pass(*handle_, loop_));
  EXPECT_EQ(device_read_count(), 0u);
  EXPECT_FALSE(app().bt_devices.get());

  // From here one condition is on at a time, and the one before is switched off first, so each
  // pass shows that its condition is enough alone.
  shell_.window(shell::kFlyoutWindow).visible = true;
  EXPECT_TRUE(status_pass(*handle_, loop_));
  shell_.window(shell::kFlyoutWindow).visible = false;
  shell_.window(shell::kMainWindow).visible = true;
  EXPECT_TRUE(status_pass(*handle_, loop_));
  shell_.window(shell::kMainWindow).visible = false;
  app().place.set("menubar");
  EXPECT_TRUE(status_pass(*handle_, loop_));
  // Flyout, main window and menu bar gave one read each; the refused pass added none.
  EXPECT_EQ(device_read_count(), 3u);
  EXPECT_EQ(device_reads_.back(), std::vector<std::string>{"Ann BT"});
}

TEST_F(BackgroundTest, OnlyAChangedDeviceListRefreshesTheTrayAndThePages) {
  save_phones({saved("p1", "Ann", "Ann BT", std::nullopt)});
  start_behaviours();
  // Runs what start-up posted, so the counts below belong to the pass alone.
  shell_.run_posted();
  set_devices(std::vector<BtDevice>{device("AAAAAAAAAAAA", "Ann BT", false)});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(shell_.posted_count(), 2u);  // the tray refresh, and the pages' "changed"
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});

  shell_.clear_emitted();
  // The same list again: it equals the kept one, so nothing may be posted.
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(shell_.posted_count(), 0u);

  // Same id and name, but another connection state, which is enough to make the lists differ.
  set_devices(std::vector<BtDevice>{device("AAAAAAAAAAAA", "Ann BT", true)});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(shell_.posted_count(), 2u);  // the tray refresh, and the pages' "changed"
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
  // The tray now shows the Bluetooth link.
  EXPECT_EQ(shell_.tray_menu()->at(1).label, "Ann · Bluetooth link detected");

  // A failed read keeps the list.
  shell_.clear_emitted();
  // Stands for a read that failed. The pass still returns true, since its gate was open.
  set_devices(std::nullopt);
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(app().bt_devices.get()->size(), 1u);
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(BackgroundTest, EachPhoneLearnsWhatThisComputerSeesAndADisagreementIsReportedOnce) {
  save_phones({saved("p1", "Ann", "Ann BT", true), saved("p2", "Bo", "Bo BT", std::nullopt)});
  start_behaviours();
  set_devices(std::vector<BtDevice>{device("BBBBBBBBBBBB", "Bo BT", true)});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  // No device carries Ann's name, so both values are false. She says she is paired, which makes it
  // "phone_only"; Bo has said nothing, so he gets a value but no report.
  EXPECT_EQ(phone_value("p1")->dump(), R"({"connected":false,"paired":false})");
  EXPECT_EQ(phone_value("p2")->dump(), R"({"connected":true,"paired":true})");
  EXPECT_EQ(mismatches(), std::vector<Json>{"phone_only"});
  // The pair (p1, false) is already in the set, so the same disagreement stays silent.
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_TRUE(mismatches().empty());

  // The device shows up and the phone now says it holds no pairing.
  ASSERT_TRUE(server().lock_state()->phones.set_phone_bt("p1", "Ann BT", false));
  set_devices(std::vector<BtDevice>{device("AAAAAAAAAAAA", "Ann BT", false),
                                    device("BBBBBBBBBBBB", "Bo BT", true)});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(phone_value("p1")->dump(), R"({"connected":false,"paired":true})");
  // The sides have swapped: the pair is now (p1, true), which is new and is reported once.
  EXPECT_EQ(mismatches(), std::vector<Json>{"computer_only"});

  // A name two devices carry tells nothing: the last value stays.
  auto twice = device("CCCCCCCCCCCC", "Bo BT", false);
  // Both devices are unconnected now, so a value written by this pass would say false; the old
  // true shows that none was written.
  set_devices(std::vector<BtDevice>{device("BBBBBBBBBBBB", "Bo BT", false), twice});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(phone_value("p2")->dump(), R"({"connected":true,"paired":true})");
}

TEST_F(BackgroundTest, TheLoopPassesAtOnceAndThenEveryFiveSeconds) {
  start_behaviours();
  set_devices(std::vector<BtDevice>{});
  std::vector<std::chrono::milliseconds> pauses;
  status_loop(*handle_, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    // True after the first and second pause, false after the third. Three reads to three pauses
    // prove that the pass comes first: a loop that paused first would have read twice.
    return pauses.size() < 3;
  });
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, 5s));
  EXPECT_EQ(device_read_count(), 3u);
}

class BackgroundSessionTest : public BackgroundTest {
 protected:
  const std::string token_ = std::string(64, 'c');
  sim::SimPhone phone_ = sim::SimPhone::random("Ann");

  // Needs the behaviours started and the phone saved with token_. Null when the server cannot be
  // reached or refuses the phone. The wait for the bridge lasts at most 1000 times 5 ms, about
  // five seconds.
  std::unique_ptr<sim::Connection> connect() {
    auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
    if (!conn)
      return nullptr;
    auto outcome = sim::connect_known(**conn, phone_, token_);
    if (!outcome.accepted || !sim::read_session_start(**conn, false, outcome.first_session_frame))
      return nullptr;
    // The bridge has handled the session's start.
    for (int i = 0; i < 1000 && count_emitted("input-reset") == 0; ++i)
      std::this_thread::sleep_for(5ms);
    quiet();
    return std::move(conn).value();
  }
  // Zero stands for no session, so callers check for it before they use the id.
  std::uint64_t session_id() {
    auto state = server().lock_state();
    auto it = state->sessions.find(phone_.id);
    return it == state->sessions.end() ? 0 : it->second.session_id;
  }
};

TEST_F(BackgroundSessionTest, AWakeReadsTheDevicesOnlyForACurrentSessionAndOneAtATime) {
  Phone p{phone_.id, phone_.name, phone_.model, token_, 1, 2};
  p.bt_name = "Ann BT";
  p.bt_bonded = true;
  save_phones({p});
  start_behaviours();
  auto conn = connect();
  ASSERT_TRUE(conn);
  const auto id = session_id();
  ASSERT_NE(id, 0u);
  auto with_le = device("AAAAAAAAAAAA", "Ann BT", true);
  // A wake turns away a device without this address, so the address alone separates this device
  // from the one in the second case.
  with_le.le = "aa:aa:aa:aa:aa:aa";

  bt_wake(*handle_, "Ann BT", id + 1000);  // not a current session
  EXPECT_EQ(device_read_count(), 0u);

  set_devices(std::vector<BtDevice>{device("AAAAAAAAAAAA", "Ann BT", true)});
  bt_wake(*handle_, "Ann BT", id);  // no le address
  // One read, the one for matching: the wake stopped before the second, whose result would have
  // been stored.
  EXPECT_EQ(device_read_count(), 1u);
  EXPECT_FALSE(app().bt_devices.get());

  set_devices(std::vector<BtDevice>{with_le});
  // Another reconnect holds the marker, so the wake must neither replace it nor store a list.
  app().bt_reconnecting.set("OTHER");
  bt_wake(*handle_, "Ann BT", id);
  EXPECT_EQ(app().bt_reconnecting.get(), "OTHER");
  EXPECT_FALSE(app().bt_devices.get());

  app().bt_reconnecting.set(std::nullopt);
  (void)take_events();
  // Together with the lines around it, clears what came before, so the events checked below stem
  // from this one wake.
  quiet();
  shell_.clear_emitted();
  // The whole path: the device matches, the marker is claimed, the crumb and the event go out, the
  // second read is stored and the marker is cleared again.
  bt_wake(*handle_, "Ann BT", id);
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"bt:wake"});
  auto events = take_events();
  ASSERT_EQ(names_of(events), std::vector<std::string>{"desktop_bt_wake"});
  EXPECT_EQ(events[0]["properties"], (Json{{"linked", false}}));
  EXPECT_EQ(app().bt_devices.get(), std::vector<BtDevice>{with_le});
  EXPECT_FALSE(app().bt_reconnecting.get());
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
}

TEST_F(BackgroundSessionTest, ALinkedPhoneLearnsTheNameOfTheOneUnclaimedInputDevice) {
  // The first phone has no Bluetooth name and has not denied a pairing, so it can learn one. Bo is
  // not linked and so is no candidate, but his saved name claims the device "Bo BT".
  save_phones({Phone{phone_.id, phone_.name, phone_.model, token_, 1, 2},
               saved("p2", "Bo", "Bo BT", std::nullopt)});
  start_behaviours();
  auto conn = connect();
  ASSERT_TRUE(conn);
  {
    std::lock_guard lock(server().phone_maps().mutex);
    // Set by hand as the link's state; the session that the claim also requires comes from the
    // connection above.
    server().phone_maps().linked[phone_.id] = true;
  }
  auto unclaimed = device("AAAAAAAAAAAA", "Galaxy", true);
  unclaimed.can_unpair = true;
  auto claimed = device("BBBBBBBBBBBB", "Bo BT", true);
  claimed.can_unpair = true;
  // Two unclaimed devices: nothing is learned.
  auto second = unclaimed;
  second.id = "CCCCCCCCCCCC";
  second.name = "Other";
  // "Galaxy" and "Other" are both free, so the second search finds a device too and the pass gives
  // up.
  set_devices(std::vector<BtDevice>{unclaimed, second, claimed});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  EXPECT_EQ(saved_phones(server())[0].bt_name, "");

  // With "Bo BT" claimed, "Galaxy" is the one device left: its name is saved and the pairing is
  // marked true.
  set_devices(std::vector<BtDevice>{unclaimed, claimed});
  ASSERT_TRUE(status_pass(*handle_, loop_));
  auto learned = saved_phones(server())[0];
  EXPECT_EQ(learned.bt_name, "Galaxy");
  EXPECT_EQ(learned.bt_bonded, true);
}

}  // namespace
}  // namespace ov::app
