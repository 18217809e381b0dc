#include "async/worker_thread.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace ov {
namespace {

struct Scheduling {
  int policy = -1;
  int nice = 0;
};

// The calling thread's scheduling policy and nice value.
Scheduling current_scheduling() {
  Scheduling s;
  s.policy = sched_getscheduler(0);
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  EXPECT_EQ(errno, 0);
  return s;
}

Scheduling scheduling_of_jobs(WorkerThread::Priority priority) {
  WorkerThread worker("ov-test-worker", priority);
  Scheduling seen;
  worker.post([&seen] { seen = current_scheduling(); });
  worker.wait_idle();
  return seen;
}

// A background worker's jobs run as batch work at the lowest priority; a normal worker's keep
// the priority of the thread that made it. The creating thread itself is left as it was.
TEST(WorkerThread, BackgroundWorkerRunsItsJobsAtTheLowestPriority) {
  const Scheduling creator = current_scheduling();
  ASSERT_EQ(creator.policy, SCHED_OTHER) << "the test runs under a real-time or batch policy";

  const Scheduling background = scheduling_of_jobs(WorkerThread::Priority::background);
  EXPECT_EQ(background.policy, SCHED_BATCH);
  EXPECT_EQ(background.nice, 19);

  const Scheduling normal = scheduling_of_jobs(WorkerThread::Priority::normal);
  EXPECT_EQ(normal.policy, creator.policy);
  EXPECT_EQ(normal.nice, creator.nice);

  const Scheduling after = current_scheduling();
  EXPECT_EQ(after.policy, creator.policy);
  EXPECT_EQ(after.nice, creator.nice);
}

// Lowering the priority changes nothing about what runs: every job, in the order posted.
TEST(WorkerThread, BackgroundWorkerRunsEveryJobInOrder) {
  std::vector<int> ran;
  {
    WorkerThread worker("ov-test-worker", WorkerThread::Priority::background);
    for (int i = 0; i < 100; ++i)
      worker.post([&ran, i] { ran.push_back(i); });
  }  // the destructor runs what is still queued
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace ov
