#include "x11/x11_permission.h"

#include <poll.h>

#include "x11/x11_library.h"

namespace ov::x11 {

namespace {

// Whether the server is still there, without a round trip: a server that went away has closed
// the socket, which reads as its end. What else arrived (events every client gets) is dropped.
bool still_there(Connection& connection) {
  Display* d = connection.display();
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (connection.alive() && ::poll(&p, 1, 0) > 0) {
    while (connection.alive() && xlib().XEventsQueued(d, QueuedAfterReading) > 0) {
      XEvent event;
      xlib().XNextEvent(d, &event);
    }
  }
  return connection.alive();
}

}  // namespace

bool X11EventPermission::may_post_events() {
  std::lock_guard lock(mutex_);
  if (connection_ && !still_there(*connection_))
    connection_.reset();
  if (!connection_) {
    auto opened = open_(display_name_);
    if (!opened)
      return false;
    connection_.emplace(std::move(opened).value());
    xtest_ = connection_->has_xtest();
  }
  return xtest_;
}

}  // namespace ov::x11
