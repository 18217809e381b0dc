#include "x11/x11_permission.h"

#include "x11/x11_connection.h"

namespace ov::x11 {

bool X11EventPermission::may_post_events() {
  auto connection = Connection::open(display_name_);
  return connection && connection->has_xtest();
}

}  // namespace ov::x11
