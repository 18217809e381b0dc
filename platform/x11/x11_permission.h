// The permission to post input events on X11: granted while the X server offers XTest to this
// process. There is nothing to ask the user for; asking for access gives the same answer.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ports/event_permission.h"
#include "x11/x11_connection.h"

namespace ov::x11 {

class X11EventPermission final : public EventPermission {
 public:
  using Opener = std::function<Result<Connection>(const std::string& display_name)>;

  explicit X11EventPermission(std::string display_name, Opener open = &Connection::open)
      : display_name_(std::move(display_name)), open_(std::move(open)) {}
  // Keeps one connection of its own for the answers, which asks nothing of the server while it
  // lasts; once the server has gone away it is opened again, so a server that comes back is
  // seen. Any thread; one at a time.
  bool may_post_events() override;
  bool request_access() override { return may_post_events(); }

 private:
  std::mutex mutex_;
  std::string display_name_;
  Opener open_;
  std::optional<Connection> connection_;  // under mutex_
  bool xtest_ = false;                    // what connection_'s server offers
};

}  // namespace ov::x11
