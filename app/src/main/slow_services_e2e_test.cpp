// The phone link beside desktop services that are slow to answer: a notification service that
// answers each call only after 10 s (python3-dbusmock on a private bus) and a Bluetooth service
// that takes 3 s for every read and finds no controller. The program on the recording shell,
// phones from the simulator on real loopback connections.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bluetooth/bt_devices.h"
#include "bt_system/testing/slow_bluetooth_source.h"
#include "main/program_fixture.h"
#include "notifications/dbus_notification_center.h"
#include "notifications/testing/slow_notification_mock.h"
#include "simulator/phone_sim.h"
#include "testing/private_bus.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint8_t kPong = 33;

// Pings from one connected phone, one at a time, noting each round trip.
class Pinger {
 public:
  explicit Pinger(sim::Connection& conn) : conn_(conn), thread_([this] { run(); }) {}
  ~Pinger() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  std::chrono::milliseconds slowest() const { return std::chrono::milliseconds(slowest_ms_.load()); }
  int answered() const { return answered_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run() {
    while (!stop_) {
      const auto sent = Clock::now();
      if (!sim::send_ping(conn_, std::vector<std::uint8_t>{1, 2, 3, 4}) ||
          !sim::read_until(conn_, kPong, std::chrono::seconds(15))) {
        failed_ = true;
        return;
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
      slowest_ms_ = std::max<std::int64_t>(slowest_ms_.load(), took.count());
      ++answered_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  sim::Connection& conn_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> slowest_ms_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;  // last: it starts once the rest is in place
};

class SlowServices : public ProgramFixture {
 protected:
  const std::string token_ = std::string(64, 'd');
  const sim::SimPhone first_ = sim::SimPhone::random("Pixel");
  const sim::SimPhone second_ = sim::SimPhone::random("Galaxy");

  // Whatever still waits on the main thread (the status loop's window check) is let go before
  // the program ends, even when an assertion ends the test early.
  struct MainThreadEnds {
    shell::FakeShell& shell;
    ~MainThreadEnds() { shell.end_main_thread(); }
  };
  // Two keyboard layouts, English the current one, and a main thread that answers nothing
  // handed to it from another thread for an hour (a page's burst of calls, a stuck redraw).
  [[nodiscard]] MainThreadEnds hold_main_thread() {
    const auto keyboard = [](std::string id, std::string language) {
      return InputSource{std::move(id), kKeyboardInputSourceCategory, true, {std::move(language)}};
    };
    sources_.set_sources({keyboard("us", "en"), keyboard("de", "de")});
    sources_.set_current(0);
    shell_.run_main_work_on_own_thread(1h);
    return MainThreadEnds{shell_};
  }

  std::unique_ptr<sim::Connection> connect(const sim::SimPhone& phone) {
    auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
    if (!conn)
      return nullptr;
    auto outcome = sim::connect_known(**conn, phone, token_);
    if (!outcome.accepted || !sim::read_session_start(**conn, false, outcome.first_session_frame))
      return nullptr;
    return std::move(conn).value();
  }
};

// Each session start posts a notification and the welcome asks for the Bluetooth address; the
// phone already connected keeps getting its pongs at once meanwhile.
TEST_F(SlowServices, PingsAreAnsweredAtOnceWhileNotificationsAndBluetoothStall) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto mock = ov::testing::start_notification_mock(bus);
  ASSERT_TRUE(mock.running());
  ASSERT_TRUE(ov::testing::slow_down_notification_mock(bus.address(), 10));
  auto center = DbusNotificationCenter::connect(bus.address());
  ASSERT_TRUE(center) << center.error().text;

  Services services = test_services();
  services.notification_center = [center = std::shared_ptr<NotificationCenter>(std::move(*center))] {
    return center;
  };
  services.bt_controller_address = bt_controller_address_hook(
      std::make_shared<ov::testing::SlowBluetoothSource>(3s, fail("no Bluetooth controller")));
  services_override_ = std::move(services);
  save_phones({Phone{first_.id, first_.name, first_.model, token_, 1, 2},
               Phone{second_.id, second_.name, second_.model, token_, 1, 2}});
  start();
  settle();
  now_ += 120;  // a connected notice is posted only a minute after the program's start

  auto first = connect(first_);
  ASSERT_TRUE(first);
  Pinger pinger(*first);
  std::this_thread::sleep_for(1s);
  auto second = connect(second_);
  ASSERT_TRUE(second);
  std::this_thread::sleep_for(2s);
  pinger.stop();

  ASSERT_FALSE(pinger.failed());
  EXPECT_GT(pinger.answered(), 20);
  std::cout << "slowest ping round trip: " << pinger.slowest().count() << " ms\n";
  // Far above the link's goal of a few milliseconds (a loaded test machine), below the 3 s
  // and 6 s the services would hold the link's thread.
  EXPECT_LT(pinger.slowest(), 1500ms);
}

// The main thread answers nothing handed to it from another thread: a connected phone still
// gets its welcome, the keyboard layout the main thread published and its pongs, and a layout
// change reaches it once the main thread has published it.
TEST_F(SlowServices, APhoneNeverWaitsOnABusyMainThread) {
  const auto held = hold_main_thread();
  save_phones({Phone{first_.id, first_.name, first_.model, token_, 1, 2}});
  start();
  settle();

  auto first = connect(first_);
  ASSERT_TRUE(first);
  auto layout = sim::read_until(*first, 67, 5s);
  ASSERT_TRUE(layout) << layout.error().text;
  EXPECT_EQ(layout->json(), (nlohmann::json{{"layout", "en"}, {"layouts", {"en", "de"}}}));
  ASSERT_TRUE(sim::send_ping(*first, std::vector<std::uint8_t>{7}));
  EXPECT_TRUE(sim::read_until(*first, kPong, 5s));

  sources_.set_current(1);  // the system tells of the change; the main thread publishes it
  shell_.run_posted();
  layout = sim::read_until(*first, 67, 5s);
  ASSERT_TRUE(layout) << layout.error().text;
  EXPECT_EQ(layout->json()["layout"], "de");
}

// One phone keeps choosing a keyboard layout while the main thread answers nothing handed to it
// from another thread: the input thread hands each choice on and goes on, so the other phone's
// typing is posted at once and never backs up until its session is closed ("input_busy"); the
// last choice is made once the main thread runs.
TEST_F(SlowServices, LayoutChoicesNeverHoldAnotherPhonesTyping) {
  const auto held = hold_main_thread();
  save_phones({Phone{first_.id, first_.name, first_.model, token_, 1, 2},
               Phone{second_.id, second_.name, second_.model, token_, 1, 2}});
  start();
  settle();
  auto chooser = connect(first_);
  ASSERT_TRUE(chooser);
  auto typist = connect(second_);
  ASSERT_TRUE(typist);

  const auto typed = [&] {
    const auto posted = poster_->posted();
    return std::count_if(posted.begin(), posted.end(), [](const PostedEvent& e) {
      return e.type == event_type::kKeyDown && e.text_utf8() == "x";
    });
  };
  // In groups that each fit a session's queue: only a thread that waits could back them up.
  constexpr int kGroup = 50;
  for (int group = 1; group <= 6; ++group) {
    for (int i = 0; i < kGroup; ++i) {
      ASSERT_TRUE(sim::send_select_layout(*chooser, i % 2 ? "de" : "en"));
      ASSERT_TRUE(sim::send_text(*typist, "x"));
    }
    const auto limit = Clock::now() + 10s;
    while (typed() < group * kGroup && Clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(typed(), group * kGroup) << "the typing waited for the main thread";
  }
  for (sim::Connection* phone : {chooser.get(), typist.get()}) {
    ASSERT_TRUE(sim::send_ping(*phone, std::vector<std::uint8_t>{9}));
    EXPECT_TRUE(sim::read_until(*phone, kPong, 5s));
  }
  EXPECT_TRUE(sources_.selections().empty());
  shell_.run_posted();
  EXPECT_EQ(sources_.current_index(), 1u);
}

}  // namespace
}  // namespace ov::app
