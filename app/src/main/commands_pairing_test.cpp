/*
 * Calls the pairing commands by name with JSON arguments and checks the answers, the app state,
 * the emitted page events and the reports. Tests first set the window, listener and permission
 * flags that decide whether pairing is blocked, then call and compare. Where a result comes from
 * another thread, they poll for it with a time limit. One test runs a simulated phone beside the
 * test thread, because both sides must act for a pairing to finish.
 */
#include "main/commands_pairing.h"

#include <gtest/gtest.h>

#include "main/behaviour_fixture.h"
#include "main/bridge.h"
#include "main/pairing_rules.h"
#include "main/services_desktop.h"
#include "server/pairing_ops.h"
#include "simulator/phone_sim.h"

namespace ov::app {
namespace {

using testing::BehaviourFixture;
using namespace std::chrono_literals;
using Json = nlohmann::json;

class PairingCommandsTest : public BehaviourFixture {
 protected:
  std::vector<Json> refusals() {
    std::vector<Json> out;
    for (auto& e : take_events()) {
      if (e["event"] == "desktop_refused")
        out.push_back(e["properties"]);
    }
    return out;
  }
  // Pins the server's own fingerprint. A failed connection is recorded as a test failure and gives
  // null.
  std::unique_ptr<sim::Connection> open_connection() {
    auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    return conn ? std::move(conn).value() : nullptr;
  }
  // Gives up after 1000 rounds of 5 ms, so a condition that stays false costs at least five
  // seconds.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done())
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(PairingCommandsTest, BlockReasonsComeInOrderAndTheAddressesAreAskedLast) {
  start_behaviours();
  auto reason = [&] { return pairing_block_reason(*handle_).value_or("none"); };
  app().add_open = true;
  shell_.window(shell::kMainWindow).visible = true;
  app().network_asked = true;

  struct Step {
    std::function<void()> block;
    std::function<void()> unblock;
    const char* reason;
  };
  // The steps stand in the expected order of precedence. All are blocked together and then lifted
  // from the front, so each answer shows that its reason wins over those still in force.
  const Step steps[] = {
      {[&] { shell_.window(shell::kMainWindow).minimized = true; },
       [&] { shell_.window(shell::kMainWindow).minimized = false; }, "window_hidden"},
      {[&] { server().listening = false; }, [&] { server().listening = true; }, "listener_unavailable"},
      {[&] { input_allowed_ = false; }, [&] { input_allowed_ = true; }, "accessibility"},
      {[&] { app().network_asked = false; }, [&] { app().network_asked = true; },
       "network_permission_step"},
  };
  // An empty address list is the fifth reason, in force from the start but expected only once the
  // four steps are lifted.
  lan_.clear();
  // Every earlier reason wins over the ones after it, and none of them asks for addresses.
  for (const auto& step : steps)
    step.block();
  address_asks_ = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(reason(), step.reason);
    step.unblock();
  }
  // The count is still zero after four answers and becomes one with the fifth, which proves the
  // addresses are looked up last.
  EXPECT_EQ(address_asks_.load(), 0);
  EXPECT_EQ(reason(), "no_address");
  EXPECT_EQ(address_asks_.load(), 1);
  lan_ = {{"eth0", "192.168.1.20"}};
  EXPECT_EQ(reason(), "none");
  // A closed dialog gives the same reason as a minimized window.
  app().add_open = false;
  EXPECT_EQ(reason(), "window_hidden");
}

TEST_F(PairingCommandsTest, OpeningTheDialogWithoutAListenerIsReportedOnceAndTheBridgeOpensLater) {
  start_behaviours();
  shell_.window(shell::kMainWindow).visible = true;
  app().network_asked = true;
  server().listening = false;
  EXPECT_EQ(call("set_add_open", R"({"open":true})"), "null");
  // The repeated call meets the same block and must not add a second report.
  EXPECT_EQ(call("set_add_open", R"({"open":true})"), "null");
  EXPECT_EQ(refusals(), (std::vector<Json>{{{"reason", "listener_unavailable"}, {"stage", "open_pairing"}}}));
  EXPECT_FALSE(is_pairing_open(server()));

  server().listening = true;
  // The listener's return is delivered by hand. With the dialog still open, this event alone must
  // open pairing, without another command.
  handle_server_event(*handle_, events::ListenerChanged{});
  EXPECT_TRUE(is_pairing_open(server()));
  EXPECT_EQ(call("set_add_open", R"({"open":false})"), "null");
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_FALSE(app().add_open.load());
}

TEST_F(PairingCommandsTest, OpeningTheDialogClearsOnlyThePairingNotices) {
  start_behaviours();
  shell_.window(shell::kMainWindow).visible = true;
  app().network_asked = true;
  // A version notice is not about pairing, so it must survive opening the dialog, whereas the
  // not_paired notice set later must be gone.
  app().notice.set(Notice{"version_phone_newer", clock_now()});
  ASSERT_EQ(call("set_add_open", R"({"open":true})"), "null");
  EXPECT_EQ(app().notice.get()->reason, "version_phone_newer");
  ASSERT_EQ(call("set_add_open", R"({"open":false})"), "null");
  app().notice.set(Notice{"not_paired", clock_now()});
  ASSERT_EQ(call("set_add_open", R"({"open":true})"), "null");
  EXPECT_FALSE(app().notice.get());
  EXPECT_TRUE(is_pairing_open(server()));
}

TEST_F(PairingCommandsTest, OpenAndClosePairingLeaveTheDialogFlagAlone) {
  start_behaviours();
  open_add_dialog();
  // Events from opening the dialog are dropped here, so the first one seen below comes from
  // close_pairing.
  quiet();
  shell_.clear_emitted();
  EXPECT_EQ(call("close_pairing"), "null");
  EXPECT_FALSE(is_pairing_open(server()));
  EXPECT_TRUE(app().add_open.load());
  EXPECT_EQ(page_events().front(), "changed");

  EXPECT_EQ(call("open_pairing"), "null");
  EXPECT_TRUE(is_pairing_open(server()));
  // Blocked: nothing opens.
  ASSERT_EQ(call("close_pairing"), "null");
  input_allowed_ = false;
  EXPECT_EQ(call("open_pairing"), "null");
  EXPECT_FALSE(is_pairing_open(server()));
}

TEST_F(PairingCommandsTest, ACodeIsAllowedOnlyWhileNothingBlocksAndThePromptGoesEitherWay) {
  start_behaviours();
  open_add_dialog();
  auto phone = sim::SimPhone::random("Ann");
  // Runs one pairing by code and returns whether the phone received a token. With hide_first the
  // window is hidden after the prompt appears, so the block arises between the prompt and the
  // answer.
  auto pair = [&](bool allow, bool hide_first) {
    auto conn = open_connection();
    std::optional<sim::Outcome> outcome;
    // The phone needs its own thread, as it waits in pair_by_code for the answer given below. The
    // thread writes outcome by reference, so it is joined before outcome is read.
    std::thread phone_side([&] {
      outcome = sim::pair_by_code(*conn, phone, [](const std::string&) {});
    });
    EXPECT_TRUE(wait_for([&] { return app().sas.get().has_value(); }));
    auto prompt = app().sas.get();
    if (hide_first)
      shell_.window(shell::kMainWindow).visible = false;
    // Without a prompt, request 0 is sent rather than reading an empty optional, and the thread is
    // still joined.
    std::string answer = call("answer_sas", Json{{"request", prompt ? prompt->request : 0}, {"allow", allow}}.dump());
    phone_side.join();
    EXPECT_EQ(answer, "null");
    EXPECT_FALSE(app().sas.get());
    return outcome->token.has_value();
  };
  // Allowed while the main window is hidden: denied.
  EXPECT_FALSE(pair(true, true));
  EXPECT_TRUE(saved_phones(server()).empty());

  // The first round left the window hidden, so it is shown and pairing opened again before the
  // second phone connection.
  shell_.window(shell::kMainWindow).visible = true;
  ASSERT_EQ(call("set_add_open", R"({"open":true})"), "null");
  open_pairing_window(server(), false);
  EXPECT_TRUE(pair(true, false));
  EXPECT_TRUE(wait_for([&] { return saved_phones(server()).size() == 1; }));
}

TEST_F(PairingCommandsTest, AnAnswerForAnotherRequestLeavesTheShownPrompt) {
  start_behaviours();
  // The shown prompt has request 9, so answering 8 must leave it in place and answering 9 must
  // clear it.
  app().sas.set(SasPrompt{"Ann", "Pixel", "123 456", 9});
  EXPECT_EQ(call("answer_sas", R"({"request":8,"allow":false})"), "null");
  EXPECT_TRUE(app().sas.get());
  // The page is told of a change even when the answer matched no prompt.
  EXPECT_EQ(page_events(), std::vector<std::string>{"changed"});
  EXPECT_EQ(call("answer_sas", R"({"request":9,"allow":false})"), "null");
  EXPECT_FALSE(app().sas.get());
}

TEST_F(PairingCommandsTest, BluetoothReconnectNeedsAPlainDeviceWithAnLeAddressAndRunsOneAtATime) {
  start_behaviours();
  const std::string open_phone = "Open Orvanel on the phone and connect to this computer there.";
  EXPECT_EQ(call("bt_reconnect", R"({"id":"AAAAAAAAAAAA"})"), open_phone);  // no list yet
  BtDevice plain{"AAAAAAAAAAAA", "Ann BT", "aa:aa:aa:aa:aa:aa", std::nullopt, false, false, true, true};
  // The two copies differ from the plain device in one respect each, besides the id, so each
  // refusal has a single cause.
  BtDevice ambiguous = plain;
  ambiguous.id = "BBBBBBBBBBBB";
  ambiguous.ambiguous = true;
  BtDevice no_le = plain;
  no_le.id = "CCCCCCCCCCCC";
  no_le.le.reset();
  app().bt_devices.set(std::vector<BtDevice>{plain, ambiguous, no_le});
  EXPECT_EQ(call("bt_reconnect", R"({"id":"BBBBBBBBBBBB"})"), open_phone);
  EXPECT_EQ(call("bt_reconnect", R"({"id":"CCCCCCCCCCCC"})"), open_phone);
  EXPECT_TRUE(shell_.emitted().empty());

  // A reconnect for another phone is already under way: the call answers "null", keeps that id and
  // emits nothing.
  app().bt_reconnecting.set("DDDDDDDDDDDD");
  EXPECT_EQ(call("bt_reconnect", R"({"id":"AAAAAAAAAAAA"})"), "null");
  EXPECT_EQ(app().bt_reconnecting.get(), "DDDDDDDDDDDD");
  EXPECT_TRUE(shell_.emitted().empty());

  app().bt_reconnecting.set(std::nullopt);
  set_devices(std::vector<BtDevice>{plain});
  EXPECT_EQ(call("bt_reconnect", R"({"id":"AAAAAAAAAAAA"})"), "null");
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"bt:reconnect"});
  // The refresh reads the devices again, clears the flag and says so. Changes told in one turn
  // of the main loop are told once, so count nothing: like a page, read the view each time it
  // is told, until what it read shows the flag cleared.
  int told = 0;
  // Starts as true, so the wait can end only after a "changed" event at which the flag was read as
  // cleared.
  bool page_sees_reconnecting = true;
  EXPECT_TRUE(wait_for([&] {
    if (const int now = count_emitted("changed"); now > told) {
      told = now;
      page_sees_reconnecting = app().bt_reconnecting.get().has_value();
    }
    return !page_sees_reconnecting;
  }));
  EXPECT_EQ(app().bt_devices.get(), std::vector<BtDevice>{plain});
}

TEST_F(PairingCommandsTest, UnpairingIsNotOfferedByThisSystem) {
  services_override_ = behaviour_services();
  Services desktop;
  add_desktop_services(desktop);
  // Only the async commands come from the desktop services; the others stay those of the fixture.
  services_override_->async_commands = desktop.async_commands;
  start(behaviour_options());
  settle();
  app().bt_devices.set(std::vector<BtDevice>{testing::bt_device("AAAAAAAAAAAA", "Ann BT", true, true)});
  EXPECT_EQ(call("bt_unpair", R"({"id":"AAAAAAAAAAAA"})"), "Not on this system.");
  // The breadcrumb is left even though unpairing is refused, while the device list stays as it was
  // and no event is emitted.
  EXPECT_EQ(last_breadcrumbs(1), std::vector<std::string>{"bt:unpair"});
  EXPECT_EQ(app().bt_devices.get()->size(), 1u);
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(PairingCommandsTest, DisconnectingAPhoneWithoutASessionDoesNothing) {
  start_behaviours();
  // An unknown id is no error: the command answers "null" and the page hears nothing.
  EXPECT_EQ(call("disconnect_phone", R"({"id":"nobody"})"), "null");
  quiet();
  EXPECT_TRUE(shell_.emitted().empty());
}

}  // namespace
}  // namespace ov::app
