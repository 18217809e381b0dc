// Anonymous usage events: queued at once by any thread, posted one by one by the sender thread.
//
// Nothing leaves while the "telemetry-off" marker exists in the data folder. The marker is
// tested when an event is queued and again just before it is posted, so switching statistics
// off also stops events still waiting in the queue. One attempt per event, no retry, nothing
// kept across runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/https_post.h"
#include "telemetry/os_version.h"

namespace ov {

class TelemetryChannel;

// Where usage events go. Both values are build settings, empty unless the build names them;
// with an empty host every post fails before anything is sent.
struct AnalyticsService {
  std::string host;     // host name, optionally ":port"
  std::string api_key;  // the analytics project key
  http::PostOptions http;
};

[[nodiscard]] AnalyticsService analytics_service_from_build();

// The build carries an updater public key (its text is not blank).
[[nodiscard]] bool build_carries_updater_key();

// The phone's own facts that its session events carry; any of them may be empty.
struct PhoneTelemetry {
  std::string os;
  std::string app_version;
  std::string distinct_id;
};

struct TelemetrySession {
  std::chrono::steady_clock::time_point start;
  PhoneTelemetry phone;
};

struct TelemetryOptions {
  AnalyticsService service = analytics_service_from_build();
  std::optional<OsVersionNumbers> os_version;  // none: ask the system
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

class Telemetry {
 public:
  Telemetry(std::string distinct_id, std::filesystem::path off_marker,
            nlohmann::json base_properties, std::shared_ptr<TelemetryChannel> channel,
            std::function<std::chrono::steady_clock::time_point()> now, std::string api_key);
  // Drops the sending end: the sender thread handles what is queued and then ends.
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  [[nodiscard]] const std::string& distinct_id() const { return distinct_id_; }
  [[nodiscard]] const std::filesystem::path& off_marker() const { return off_marker_; }
  [[nodiscard]] const nlohmann::json& base_properties() const { return base_properties_; }

 private:
  friend void track_event(Telemetry&, std::string_view, nlohmann::json);
  friend void track_session_start(Telemetry&, std::string_view, bool, PhoneTelemetry);
  friend void track_session_end(Telemetry&, std::string_view, std::string_view);
  friend std::vector<std::string> open_session_ids(Telemetry&);
  friend int open_session_waits(const Telemetry&);
  friend bool flush_telemetry(Telemetry&, std::chrono::milliseconds);

  const std::string distinct_id_;
  const std::filesystem::path off_marker_;
  const nlohmann::json base_properties_;
  const std::function<std::chrono::steady_clock::time_point()> now_;
  const std::string api_key_;

  // Held to build and queue one event as a single step; taken inside sessions_mutex_, never
  // the other way round.
  std::mutex sender_mutex_;
  std::shared_ptr<TelemetryChannel> sender_;

  // A session's start joins the open sessions and its end leaves them, each entering the queue
  // under this lock: a quit that finds no open session knows every end is already queued ahead
  // of its flush, and one that ends an open session finds its start queued.
  std::mutex sessions_mutex_;
  std::map<std::string, TelemetrySession, std::less<>> sessions_;
  std::atomic<int> open_session_waits_{0};
};

// Loads or makes the distinct id, builds the base properties and starts the sender thread.
// Called once at setup.
[[nodiscard]] std::shared_ptr<Telemetry> new_telemetry(const std::filesystem::path& data_folder,
                                                       bool has_updater_key,
                                                       TelemetryOptions options = {});

// Queues one usage event unless statistics are off. Never waits for the network, never fails.
// Properties that are not a JSON object are dropped; only the base properties go out.
void track_event(Telemetry& telemetry, std::string_view event, nlohmann::json properties);

// Opens (or restarts) the phone's session entry and sends "desktop_session_start".
void track_session_start(Telemetry& telemetry, std::string_view phone_id, bool first_for_phone,
                         PhoneTelemetry phone);

// Closes the phone's session entry and sends "desktop_session_end"; nothing without an entry.
void track_session_end(Telemetry& telemetry, std::string_view phone_id, std::string_view reason);

// Adds "phone_distinct_id", "phone_os" and "phone_app_version", each only when not empty.
[[nodiscard]] nlohmann::json add_phone_properties(nlohmann::json properties,
                                                  const PhoneTelemetry& phone);

[[nodiscard]] std::vector<std::string> open_session_ids(Telemetry& telemetry);

// How many times open_session_ids found a session's start or end under way and waited for it
// (for tests).
[[nodiscard]] int open_session_waits(const Telemetry& telemetry);

// Waits until everything queued before the call was handled, at most `limit`. True when the
// sender thread answered in time.
bool flush_telemetry(Telemetry& telemetry, std::chrono::milliseconds limit);

// Session lengths are reported coarsely: multiples of 5 s below a minute, of a minute below an
// hour, of ten minutes beyond.
[[nodiscard]] std::uint64_t round_session_duration(std::uint64_t seconds);

// True while the marker exists, and also when its presence cannot be determined.
[[nodiscard]] bool marker_present(const std::filesystem::path& marker);

// Compact JSON, keys in ascending byte order; text that is not UTF-8 is replaced, not thrown.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace ov
