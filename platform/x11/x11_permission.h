// The permission to post input events on X11: granted while the X server offers XTest to this
// process. There is nothing to ask the user for; asking for access gives the same answer.
#pragma once

#include <string>

#include "permission/event_permission.h"

namespace ov::x11 {

class X11EventPermission final : public EventPermission {
 public:
  explicit X11EventPermission(std::string display_name) : display_name_(std::move(display_name)) {}
  // Opens a short-lived connection of the calling thread's own, so that a server that went
  // away or came back is seen, and no connection is shared with another thread.
  bool may_post_events() override;
  bool request_access() override { return may_post_events(); }

 private:
  std::string display_name_;
};

}  // namespace ov::x11
