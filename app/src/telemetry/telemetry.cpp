/*
 * Queues usage events and posts them from one detached thread. new_telemetry loads or makes the
 * distinct id, creates the channel and starts that thread; the track functions build an event's
 * JSON and put it in the channel, and the thread posts each event or drops it if the off marker
 * has appeared. Open sessions are kept in a map so that the end event can carry the duration and
 * the phone's facts. The session functions take sessions_mutex_ first and track_event then takes
 * sender_mutex_; the reverse order could deadlock.
 */
#include "telemetry/telemetry.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "common/hex.h"
#include "crypto/random.h"
#include "telemetry/telemetry_channel.h"
#include "telemetry/text.h"

#ifndef ORVANEL_ANALYTICS_HOST
#define ORVANEL_ANALYTICS_HOST ""
#endif
#ifndef ORVANEL_ANALYTICS_KEY
#define ORVANEL_ANALYTICS_KEY ""
#endif
#ifndef ORVANEL_UPDATER_KEY
#define ORVANEL_UPDATER_KEY ""
#endif

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdFile = "telemetry-id";
constexpr std::string_view kOffMarker = "telemetry-off";
// The 16 random bytes of a new id make 32 hex characters. A change to one number needs the other
// changed too, or each start would discard the stored id.
constexpr std::size_t kIdLength = 32;

std::optional<std::string> read_usable_id(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text))
    return std::nullopt;
  std::string id(trim_unicode_space(text));
  if (id.size() != kIdLength)
    return std::nullopt;
  return id;
}

std::string load_or_make_id(const fs::path& data_folder) {
  const fs::path file = data_folder / kIdFile;
  if (auto id = read_usable_id(file))
    return *id;
  std::string id = to_hex(random_vector(16));
  // A failed write only means a fresh id at the next start.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << id;
  return id;
}

nlohmann::json make_base_properties(bool has_updater_key, const OsVersionNumbers& os) {
  return {
      {"platform", "desktop_mac"},
      {"app_version", "1.1.0"},
      {"install_channel", has_updater_key ? "direct" : "local"},
      {"release_channel", has_updater_key ? "production" : "test_lab"},
      {"os_version", os_version_text(os)},
      {"$lib", "orvanel-desktop"},
      {"$process_person_profile", false},
  };
}

// Owns everything it reads: the thread is detached and may outlive the `Telemetry`.
void telemetry_sender_thread(std::shared_ptr<TelemetryChannel> channel, fs::path off_marker,
                             std::string url, http::PostOptions options) {
  struct ReceiverGuard {
    TelemetryChannel& channel;
    ~ReceiverGuard() { channel.receiver_gone(); }
  } guard{*channel};
  while (auto message = channel->receive()) {
    // A flush is answered ahead of the marker test, so it succeeds with statistics off too.
    // Messages are handled in turn, so the answer means that earlier events were posted or
    // dropped.
    if (auto* flush = std::get_if<TelemetryFlush>(&*message)) {
      flush->reply.send(Unit{});  // a receiver that stopped waiting is fine
      continue;
    }
    const auto& event = std::get<TelemetryEvent>(*message);
    if (marker_present(off_marker))
      continue;
    // Best effort: the outcome is not looked at.
    (void)http::post_blocking(url, "application/json", compact_json(event.body), options);
  }
}

}  // namespace

AnalyticsService analytics_service_from_build() {
  return {ORVANEL_ANALYTICS_HOST, ORVANEL_ANALYTICS_KEY, {}};
}

bool build_carries_updater_key() {
  return !trim_unicode_space(ORVANEL_UPDATER_KEY).empty();
}

bool marker_present(const std::filesystem::path& marker) {
  std::error_code error;
  const bool exists = fs::exists(marker, error);
  // An error counts as present, so a marker that cannot be checked holds events back.
  return exists || error;
}

std::string compact_json(const nlohmann::json& value) {
  // Without the replace handler dump throws on invalid UTF-8, and an exception leaving the sender
  // thread would end the program.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rounds down: 59 gives 55, 119 gives 60, 3599 gives 3540 and 4000 gives 3600.
std::uint64_t round_session_duration(std::uint64_t seconds) {
  if (seconds < 60)
    return seconds - seconds % 5;
  if (seconds < 3600)
    return seconds - seconds % 60;
  return seconds - seconds % 600;
}

Telemetry::Telemetry(std::string distinct_id, std::filesystem::path off_marker,
                     nlohmann::json base_properties, std::shared_ptr<TelemetryChannel> channel,
                     std::function<std::chrono::steady_clock::time_point()> now,
                     std::string api_key)
    : distinct_id_(std::move(distinct_id)),
      off_marker_(std::move(off_marker)),
      base_properties_(std::move(base_properties)),
      now_(std::move(now)),
      api_key_(std::move(api_key)),
      sender_(std::move(channel)) {}

Telemetry::~Telemetry() {
  // Closing does not wait for the thread; call flush_telemetry first if queued events should go
  // out before the program exits.
  sender_->close();
}

std::shared_ptr<Telemetry> new_telemetry(const std::filesystem::path& data_folder,
                                         bool has_updater_key, TelemetryOptions options) {
  std::string id = load_or_make_id(data_folder);
  const OsVersionNumbers os =
      options.os_version ? *options.os_version : system_facts().os_version();
  auto channel = std::make_shared<TelemetryChannel>();
  fs::path off_marker = data_folder / kOffMarker;
  std::string url = "https://" + options.service.host + "/capture/";
  try {
    std::thread(telemetry_sender_thread, channel, off_marker, std::move(url),
                std::move(options.service.http))
        .detach();
  } catch (const std::system_error&) {
    // Without a sender every event is dropped at the channel; the program goes on.
    channel->receiver_gone();
  }
  return std::make_shared<Telemetry>(std::move(id), std::move(off_marker),
                                     make_base_properties(has_updater_key, os), std::move(channel),
                                     std::move(options.now), std::move(options.service.api_key));
}

void track_event(Telemetry& telemetry, std::string_view event, nlohmann::json properties) {
  if (marker_present(telemetry.off_marker_))
    return;
  std::lock_guard lock(telemetry.sender_mutex_);
  // Merging into a copy lets an event's own property replace a base one of the same name.
  nlohmann::json merged = telemetry.base_properties_;
  if (properties.is_object()) {
    for (auto& [key, value] : properties.items())
      merged[key] = std::move(value);
  }
  nlohmann::json body = {
      {"api_key", telemetry.api_key_},
      {"event", std::string(event)},
      {"distinct_id", telemetry.distinct_id_},
      {"properties", std::move(merged)},
  };
  telemetry.sender_->send(TelemetryEvent{std::move(body)});
}

nlohmann::json add_phone_properties(nlohmann::json properties, const PhoneTelemetry& phone) {
  if (!phone.distinct_id.empty())
    properties["phone_distinct_id"] = phone.distinct_id;
  if (!phone.os.empty())
    properties["phone_os"] = phone.os;
  if (!phone.app_version.empty())
    properties["phone_app_version"] = phone.app_version;
  return properties;
}

void track_session_start(Telemetry& telemetry, std::string_view phone_id, bool first_for_phone,
                         PhoneTelemetry phone) {
  nlohmann::json properties = add_phone_properties({{"first_for_phone", first_for_phone}}, phone);
  // Open and queued in one step, as an end is: a quit that finds the session open and queues
  // its end finds the start ahead of it.
  std::lock_guard lock(telemetry.sessions_mutex_);
  // A start for a phone that already has an entry replaces it without an end event, and the
  // duration then counts from the new start.
  telemetry.sessions_.insert_or_assign(std::string(phone_id),
                                       TelemetrySession{telemetry.now_(), std::move(phone)});
  track_event(telemetry, "desktop_session_start", std::move(properties));
}

void track_session_end(Telemetry& telemetry, std::string_view phone_id, std::string_view reason) {
  std::lock_guard lock(telemetry.sessions_mutex_);
  const auto it = telemetry.sessions_.find(phone_id);
  if (it == telemetry.sessions_.end())
    return;
  // Moved out before the erase destroys the entry, because the start time and the phone's facts
  // are still needed. With the entry gone, a second end for the same phone sends nothing.
  const TelemetrySession ended = std::move(it->second);
  telemetry.sessions_.erase(it);
  const auto now = telemetry.now_();
  std::uint64_t seconds = 0;
  // The clock can be supplied through the options; an end at or before the start gives 0 instead
  // of a negative difference wrapping to a huge unsigned number. Otherwise fractions are cut:
  // 125.9 s becomes 125, reported as 120.
  if (now > ended.start) {
    seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - ended.start).count());
  }
  nlohmann::json properties = {
      {"reason", std::string(reason)},
      {"duration_s", round_session_duration(seconds)},
  };
  track_event(telemetry, "desktop_session_end",
              add_phone_properties(std::move(properties), ended.phone));
}

std::vector<std::string> open_session_ids(Telemetry& telemetry) {
  // The first try only serves to notice a wait. The counter goes up before the blocking lock, so a
  // test can see that the call is waiting while it still is.
  std::unique_lock lock(telemetry.sessions_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++telemetry.open_session_waits_;
    lock.lock();
  }
  // Copies are returned so that the caller can end each session after the lock is released;
  // track_session_end takes the same non-recursive mutex.
  std::vector<std::string> ids;
  ids.reserve(telemetry.sessions_.size());
  for (const auto& [id, session] : telemetry.sessions_)
    ids.push_back(id);
  return ids;
}

int open_session_waits(const Telemetry& telemetry) {
  return telemetry.open_session_waits_.load();
}

bool flush_telemetry(Telemetry& telemetry, std::chrono::milliseconds limit) {
  auto [reply, answered] = make_oneshot<Unit>();
  {
    // The lock covers only the queuing. Held through the wait, it would block every track_event
    // that has an event to queue until the sender answered.
    std::lock_guard lock(telemetry.sender_mutex_);
    if (!telemetry.sender_->send(TelemetryFlush{std::move(reply)}))
      return false;
  }
  return answered.wait_for(limit).ok();
}

}  // namespace ov
