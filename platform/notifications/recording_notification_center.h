// A notification centre that records what was posted, for tests; `click` plays a user's click.
#pragma once

#include <mutex>
#include <vector>

#include "notifications/notification_center.h"

namespace ov {

class RecordingNotificationCenter final : public NotificationCenter {
 public:
  struct Posted {
    std::string id;
    std::string title;
    std::string body;
    friend bool operator==(const Posted&, const Posted&) = default;
  };

  bool available() override;
  void post(const std::string& id, const std::string& title, const std::string& body) override;
  void request_permission() override;
  void set_click_handler(ClickHandler handler) override;

  void click(const std::string& id);
  [[nodiscard]] std::vector<Posted> posted() const;
  [[nodiscard]] int permission_requests() const;

  bool present = true;  // false: a session without a notification service

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
  int permission_requests_ = 0;
  ClickHandler on_click_;
};

}  // namespace ov
