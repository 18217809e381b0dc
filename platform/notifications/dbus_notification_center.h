// The freedesktop notification service (org.freedesktop.Notifications) over GDBus.
//
// Each notification carries the default action, so that a click on it is reported back as
// ActionInvoked "default"; the centre maps the service's number back to the program's identifier
// and calls the click handler. The handler runs on the main context that was the thread default
// of the thread that called `connect` (the GTK main thread in the program), and only while that
// context is iterated.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "notifications/notification_center.h"

namespace ov {

// What each notification says of the program: its icon (a file:// address or an icon name) and
// its launcher's id (the "desktop-entry" hint, the entry's file name without ".desktop"), by
// which a desktop ties the notices to the program and its settings. Empty: not given.
struct NotificationIdentity {
  std::string icon;
  std::string desktop_entry;
};

class DbusNotificationCenter final : public NotificationCenter {
 public:
  // Connects to the message bus at `bus_address`; empty: the session bus.
  [[nodiscard]] static Result<std::unique_ptr<DbusNotificationCenter>> connect(
      const std::string& bus_address = {}, NotificationIdentity identity = {});
  ~DbusNotificationCenter() override;

  bool available() override;
  void post(const std::string& id, const std::string& title, const std::string& body) override;
  void request_permission() override {}
  void set_click_handler(ClickHandler handler) override;

  struct Impl;

 private:
  explicit DbusNotificationCenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov
