// The scheduling wish of a thread that answers phone input: the link's runtime and the input
// thread each wake for a few microseconds of work per frame or event, then sleep again.
//
// Linux's fair scheduler (EEVDF, 6.6 and later) gives a woken thread a deadline one time slice
// ahead and lets it take over a processor only when that deadline comes before the running
// thread's. A woken thread is often placed on the processor of the thread that woke it (the
// sender of a loopback frame, the thread interrupted by the network), and with the default
// slice it then waits until that thread sleeps: tens of microseconds on every frame. Since
// Linux 6.12 a thread may ask for a shorter slice (sched_attr.sched_runtime for SCHED_OTHER),
// which gives it earlier deadlines: it runs soon after it is woken and is preempted sooner
// when it runs long, so it takes no more processor time than before.
#pragma once

#include <chrono>
#include <cstdint>

namespace ov {

// The shortest slice Linux grants; it is still several times the work of one frame or event.
inline constexpr std::chrono::microseconds kShortSlice{100};

// Asks for kShortSlice for the calling thread, keeping its policy and nice value. Only for a
// SCHED_OTHER thread; older kernels take the request and ignore the slice. True when the
// kernel accepted it.
bool ask_for_short_slices();

namespace sched_detail {

// The kernel's struct sched_attr (its first version, 48 bytes), for sched_getattr and
// sched_setattr: the C library has no wrappers.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0;
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

}  // namespace sched_detail

}  // namespace ov
