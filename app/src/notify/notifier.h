// What the program tells the user through system notifications: a phone connected, a phone
// stayed away for a minute after its session ended, a phone was turned away because its app is
// older or newer than this program. Nothing is posted while "notifications-off" exists in the
// data folder; the marker is tested at every post.
//
// The program owns one `Notifier` (made at setup, kept in its state record) and calls the three
// rules from its server-event bridge, on the thread that runs the phone link. The rules decide
// there; every call into the notification centre (which may wait seconds on the system's
// notification service) runs on the notifier's own thread "ov-notify", one at a time in the
// order of the posts. A click on any notification brings the main window forward.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/worker_thread.h"
#include "i18n/translate.h"
#include "notifications/notification_center.h"
#include "store/phone.h"

namespace ov {

struct NotifierConfig {
  using Clock = std::chrono::steady_clock;

  std::filesystem::path off_marker;  // "notifications-off" in the data folder
  Clock::time_point started;         // the program's start instant
  std::shared_ptr<NotificationCenter> center;  // none: the session has no notification centre

  // The key's text in the current language with the named parameters filled. Default: the
  // program's `i18n::translate`.
  std::function<std::string(std::string_view key, std::span<const i18n::Param> params)> translate;
  std::function<std::vector<Phone>()> saved_phones;
  std::function<void()> show_main_window;
  // The key of the connect notice's body, which says how far the phone's input reaches now.
  // Default: "notify.connected.body".
  std::function<std::string()> connected_body_key;

  std::function<Clock::time_point()> now = &Clock::now;
  // Runs `work` once after `delay` on a thread of its own. Default: a detached thread that sleeps.
  std::function<void(std::chrono::seconds delay, std::function<void()> work)> run_later;
  // A fresh notification identifier. Default: 8 random bytes as 16 lower-case hex digits.
  std::function<std::string()> new_id;
  // Runs the centre's calls, one at a time in the order given, away from the caller. Default:
  // the notifier's thread "ov-notify"; work still queued when the notifier goes is dropped. An
  // injected queue runs nothing after the notifier is gone.
  std::function<void(std::function<void()> work)> post_queue;
};

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  using Clock = NotifierConfig::Clock;
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Makes the notifier and installs its click handler on the centre.
  [[nodiscard]] static std::shared_ptr<Notifier> create(NotifierConfig config);

  // Posts one notification unless "notifications-off" exists or there is no centre. Never fails
  // towards the caller and never waits for the centre.
  void post_notification(const std::string& title, const std::string& body);

  // A session started: posts "{name} connected" unless the program started less than 60 s ago
  // or the same phone left less than 60 s ago. Asks for permission once, at the first session
  // while notifications are on.
  void notify_phone_connected(std::string_view phone_id, std::string_view phone_name);

  // A session ended: unless the reason is "quit", "revoked", "taken_over" or
  // "host_disconnected", notes the phone as away and checks again 60 s later
  // (`disconnect_notice`).
  void notify_phone_disconnected(std::string_view phone_id, std::string_view reason);

  // The check 60 s after a session end: posts "{name} disconnected" when the phone is still
  // saved and still away since at least 60 s.
  void disconnect_notice(std::string_view phone_id);

  // A connection was refused: for "version_phone_older" and "version_phone_newer" posts the
  // matching notice, at most once in 600 s per code.
  void notify_phone_refused(std::string_view code);

  // A notification was clicked: the main window comes forward.
  void on_click(const std::string& id);

  // Blocks until the centre's calls queued so far have run (on the default queue; at once on an
  // injected one). Not from the queue's own work.
  void wait_posted();

 private:
  explicit Notifier(NotifierConfig config);
  [[nodiscard]] bool switched_off() const;
  [[nodiscard]] std::string text(std::string_view key, std::span<const i18n::Param> params = {}) const;
  // Hands a call into the centre to the queue.
  void to_centre(std::function<void(NotificationCenter& center)> call);

  NotifierConfig config_;
  std::once_flag permission_asked_;

  // Each map has its own lock, held for one lookup or update, never while posting.
  std::mutex away_mutex_;
  std::map<std::string, Clock::time_point, std::less<>> away_since_;
  std::mutex refusal_mutex_;
  std::map<std::string, Clock::time_point, std::less<>> last_refusal_notice_;

  std::atomic<bool> closing_{false};
  std::unique_ptr<WorkerThread> poster_;  // last: its work uses the members above
};

}  // namespace ov
