#include "common/short_slices.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov {

using sched_detail::SchedAttr;

bool ask_for_short_slices() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr;
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER)
    return false;
  // sched_setattr sets the nice value too: the one read above is written back as it was.
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime =
      static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortSlice).count());
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
#else
  return false;
#endif
}

}  // namespace ov
