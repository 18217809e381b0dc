// Test support for the shell's behaviours: the program on the recording shell (see
// program_fixture.h) with a millisecond fake clock, usage events caught on their queue instead
// of being sent, a recording notification centre, a switchable event-posting permission and
// an injected Bluetooth device list. The status loop does not start by itself: tests run its
// passes.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/program_fixture.h"
#include "notifications/recording_notification_center.h"
#include "report/breadcrumbs.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_channel.h"

namespace ov::app::testing {

inline BtDevice bt_device(std::string id, std::string name, bool connected, bool input) {
  BtDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.connected = connected;
  d.input = input;
  return d;
}

class BehaviourFixture : public ProgramFixture {
 protected:
  // Nothing reads the usage events after the test: a flush is refused at once. The program
  // stops here, while the clock and hooks it was given still point at live members.
  ~BehaviourFixture() override {
    events_->receiver_gone();
    stop_program();
  }

  Services behaviour_services() {
    Services services = test_services();
    services.notification_center = [center = center_] {
      return std::shared_ptr<NotificationCenter>(center);
    };
    services.input_allowed = [this] { return input_allowed_.load(); };
    services.request_input_access = [this] {
      ++access_requests_;
      return input_allowed_.load();
    };
    services.list_lan_addresses = [this] {
      ++address_asks_;
      std::lock_guard lock(mutex_);
      return lan_;
    };
    services.read_bt_devices =
        [this](std::span<const std::string> names) -> std::optional<std::vector<BtDevice>> {
      std::lock_guard lock(mutex_);
      device_reads_.emplace_back(names.begin(), names.end());
      return devices_;
    };
    services.read_bt_link_state = []() -> Result<bool> { return fail("Not on this system."); };
    return services;
  }

  ProgramOptions behaviour_options() {
    ProgramOptions options = test_options();
    options.status_loop = false;
    options.clock = [this] { return Clock::time_point(std::chrono::milliseconds(now_ms_.load())); };
    options.make_telemetry = [this](const fs::path& data, bool) {
      return std::make_shared<Telemetry>("test-id", data / "telemetry-off", nlohmann::json::object(),
                                         events_, [this] {
                                           if (on_telemetry_clock_)
                                             on_telemetry_clock_();
                                           return clock_now();
                                         }, "");
    };
    return options;
  }

  // Starts the program, waits for its listener and forgets what the start emitted.
  void start_behaviours(std::optional<ProgramOptions> options = std::nullopt) {
    services_override_ = behaviour_services();
    start(options ? std::move(options) : behaviour_options());
    settle();
    (void)take_events();
  }

  Clock::time_point clock_now() const {
    return Clock::time_point(std::chrono::milliseconds(now_ms_.load()));
  }
  void advance(std::chrono::milliseconds step) { now_ms_ += step.count(); }

  // The usage events queued so far (bodies), in order; each is taken once.
  std::vector<nlohmann::json> take_events() {
    events_->send(TelemetryEvent{nlohmann::json{{"event", "<end>"}}});
    std::vector<nlohmann::json> out;
    for (;;) {
      auto message = events_->receive();
      if (!message)
        return out;
      if (auto* event = std::get_if<TelemetryEvent>(&*message)) {
        if (event->body["event"] == "<end>")
          return out;
        out.push_back(event->body);
      }
    }
  }
  static std::vector<std::string> names_of(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> names;
    for (const auto& e : events)
      names.push_back(e["event"].get<std::string>());
    return names;
  }

  // Page events as "event" or "event>target", in order, once the main loop has run what was
  // posted to it ("changed" is sent from there).
  std::vector<std::string> page_events() {
    shell_.run_posted();
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted())
      out.push_back(e.target ? e.event + ">" + *e.target : e.event);
    return out;
  }
  // The same without "changed", which the bridge also sends, from its own thread, for what the
  // server publishes.
  std::vector<std::string> page_events_but_changed() {
    std::vector<std::string> out;
    for (auto& e : page_events()) {
      if (e != "changed")
        out.push_back(e);
    }
    return out;
  }
  // Waits until the bridge task has handled what the server published and nothing more comes.
  void quiet() {
    shell_.run_posted();
    std::size_t seen = shell_.emitted().size();
    for (int still = 0; still < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      shell_.run_posted();
      std::size_t now = shell_.emitted().size();
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
  }
  int count_emitted(std::string_view event) {
    shell_.run_posted();
    int n = 0;
    for (const auto& e : shell_.emitted())
      n += e.event == event ? 1 : 0;
    return n;
  }

  // The last `n` breadcrumb texts, oldest first (the trail is the process's, shared by tests).
  static std::vector<std::string> last_breadcrumbs(std::size_t n) {
    auto values = breadcrumb_trail().values();
    std::vector<std::string> out;
    for (std::size_t i = values.size() > n ? values.size() - n : 0; i < values.size(); ++i)
      out.push_back(values[i]["message"].get<std::string>());
    return out;
  }

  // The main window shown as the user sees it, the Add dialog open, pairing possible.
  void open_add_dialog() {
    shell_.window(shell::kMainWindow).visible = true;
    app().network_asked = true;
    ASSERT_EQ(call("set_add_open", R"({"open":true})"), "null");
  }

  void set_devices(std::optional<std::vector<BtDevice>> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  std::size_t device_read_count() {
    std::lock_guard lock(mutex_);
    return device_reads_.size();
  }

  std::atomic<std::int64_t> now_ms_{100'000'000};
  // Runs each time the usage events read their clock, on the thread that reads it (a session's
  // start and end do, while they update the open sessions). Set before the start.
  std::function<void()> on_telemetry_clock_;
  std::shared_ptr<TelemetryChannel> events_ = std::make_shared<TelemetryChannel>();
  std::shared_ptr<RecordingNotificationCenter> center_ =
      std::make_shared<RecordingNotificationCenter>();
  std::atomic<bool> input_allowed_{true};
  std::atomic<int> access_requests_{0};
  std::atomic<int> address_asks_{0};
  std::optional<std::vector<BtDevice>> devices_;
  std::vector<std::vector<std::string>> device_reads_;
};

}  // namespace ov::app::testing
