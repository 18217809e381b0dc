#include "permission/event_permission.h"

namespace ov {

FlagEventPermission& system_event_permission() {
  static FlagEventPermission permission(true);
  return permission;
}

}  // namespace ov
