/*
 * Checks, in a child process that is expected to die, that the newer hook runs before the older
 * one and receives the fault's message and a nonzero line.
 */
#include "common/fault.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(FaultDeathTest, RunsHooksNewestFirstThenAborts) {
  EXPECT_DEATH(
      {
        clear_fault_hooks();
        add_fault_hook([](const FaultInfo&) { std::fputs("first-hook\n", stderr); });
        add_fault_hook([](const FaultInfo& f) {
          std::fprintf(stderr, "second-hook %s line>0=%d\n", f.message.c_str(), f.line > 0);
        });
        fault("frame payload over 64 KB");
      },
      "second-hook frame payload over 64 KB line>0=1\nfirst-hook");
}

}  // namespace
}  // namespace ov
