/*
 * Starts the portal session when input is not yet allowed.
 */
#include "portal/portal_permission.h"

namespace ov::portal {

bool PortalPermission::request_access() {
  if (session_.active())
    return true;
  session_.start();
  return false;
}

}  // namespace ov::portal
