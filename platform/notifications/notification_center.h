// System notifications: the desktop's notification service shows a title and a body; a click
// on a notification comes back with the identifier the program gave it.
//
// Backends: a recording centre for tests (recording_notification_center.h) and the
// freedesktop notification service on the session bus (dbus_notification_center.h). The calls
// below may wait seconds for the system; callers keep them off threads that must not stall.
#pragma once

#include <functional>
#include <string>

namespace ov {

class NotificationCenter {
 public:
  using ClickHandler = std::function<void(const std::string& id)>;

  virtual ~NotificationCenter() = default;

  // Whether the system has a notification service now; without one nothing is shown.
  [[nodiscard]] virtual bool available() = 0;
  // Shows one notification at once. Best effort: whether the system shows it is not followed up.
  virtual void post(const std::string& id, const std::string& title, const std::string& body) = 0;
  // Asks the system for permission to show notifications. The freedesktop service has no
  // such step, so the D-Bus backend does nothing here.
  virtual void request_permission() = 0;
  // Called with the notification's identifier when the user clicks it.
  virtual void set_click_handler(ClickHandler handler) = 0;
};

}  // namespace ov
