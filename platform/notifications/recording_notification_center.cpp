/*
 * Keeps posts, permission requests and the click handler in memory behind one mutex, so a test can
 * read them from another thread than the one that posts. Posts are recorded even while `present`
 * is false.
 */
#include "notifications/recording_notification_center.h"

namespace ov {

bool RecordingNotificationCenter::available() {
  return present;
}

void RecordingNotificationCenter::post(const std::string& id, const std::string& title,
                                       const std::string& body) {
  std::lock_guard lock(mutex_);
  posted_.push_back({id, title, body});
}

void RecordingNotificationCenter::request_permission() {
  std::lock_guard lock(mutex_);
  ++permission_requests_;
}

void RecordingNotificationCenter::set_click_handler(ClickHandler handler) {
  std::lock_guard lock(mutex_);
  on_click_ = std::move(handler);
}

void RecordingNotificationCenter::click(const std::string& id) {
  ClickHandler handler;
  {
    // The handler is copied under the lock and run after its release, so it may itself post or
    // replace the handler without deadlocking.
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (handler)
    handler(id);
}

std::vector<RecordingNotificationCenter::Posted> RecordingNotificationCenter::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

int RecordingNotificationCenter::permission_requests() const {
  std::lock_guard lock(mutex_);
  return permission_requests_;
}

}  // namespace ov
