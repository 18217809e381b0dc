// The permission to post input through the RemoteDesktop portal: the person's yes in the
// desktop's dialog. Granted while the portal session is active (Start gave keyboard and
// pointer, the portal has not closed it since); asking for access starts the session, which
// shows the dialog, and answers at once with what holds now.
#pragma once

#include "portal/remote_desktop.h"
#include "ports/event_permission.h"

namespace ov::portal {

class PortalPermission final : public EventPermission {
 public:
  explicit PortalPermission(RemoteDesktopSession& session) : session_(session) {}
  bool may_post_events() override { return session_.active(); }
  bool request_access() override;
  InputRequest request_state() override { return session_.request(); }

 private:
  RemoteDesktopSession& session_;
};

}  // namespace ov::portal
