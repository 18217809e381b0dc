/*
 * Calls the stored request, then sleeps for good; pause returns after a handled signal, hence the
 * loop.
 */
#include "updates/restarter.h"

#include <unistd.h>

namespace ov::updates {

void RequestedRestarter::restart() {
  request_();
  while (true)
    ::pause();
}

}  // namespace ov::updates
