#include "common/short_slices.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace ov {
namespace {

using sched_detail::SchedAttr;

// The request changes the slice and nothing else of the thread's scheduling: a program started
// with `nice` stays as nice, and a batch thread is not made an interactive one.
TEST(ShortSlices, OnlyTheSliceOfANormalThreadChanges) {
  struct Case {
    const char* name;
    int policy;
    bool accepted;
  };
  const Case cases[] = {{"normal", SCHED_OTHER, true}, {"batch", SCHED_BATCH, false}};
  for (const Case& c : cases) {
    std::thread([&] {
      const sched_param none{};
      ASSERT_EQ(sched_setscheduler(0, c.policy, &none), 0) << c.name;
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 7), 0) << c.name;
      auto read = [] {
        SchedAttr attr;
        EXPECT_EQ(syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
        return attr;
      };
      const SchedAttr before = read();
      const bool accepted = ask_for_short_slices();
      const SchedAttr after = read();
      EXPECT_EQ(accepted, c.accepted) << c.name;
      EXPECT_EQ(after.sched_policy, static_cast<std::uint32_t>(c.policy)) << c.name;
      EXPECT_EQ(after.sched_nice, 7) << c.name;
      if (c.accepted) {
        // Kernels before 6.12 take the request and keep no slice of their own.
        EXPECT_TRUE(after.sched_runtime == 100'000u || after.sched_runtime == before.sched_runtime)
            << c.name << ": " << after.sched_runtime;
      } else {
        EXPECT_EQ(after.sched_runtime, before.sched_runtime) << c.name;
      }
    }).join();
  }
}

}  // namespace
}  // namespace ov
