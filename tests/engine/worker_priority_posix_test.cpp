/*
 * Starts a worker at the highest priority and lets it look up its own scheduling policy and nice
 * value, which are then held against the starting thread's value and the process limit.
 */
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "engine/queue_dispatcher.h"
#include "engine/worker_thread.h"
#include "probe_thread.h"

namespace ravik {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThread, TopPriorityStaysInTheOrdinaryClassAndNeverDrops) {
  QueueDispatcher dispatcher;
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, 0);
  int policy = -1;
  // Nice values run from -20 to 19, so 100 fails the check below if the probe never ran.
  int nice = 100;
  ProbeThread t(dispatcher, [&](ProbeThread& self) {
    policy = ::sched_getscheduler(static_cast<pid_t>(self.NativeId()));
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self.NativeId()));
  });
  t.SetPriority(ThreadPriority::TimeCritical);
  t.Resume();
  ASSERT_TRUE(t.Control()->WaitFor(10s));
  EXPECT_EQ(policy, SCHED_OTHER) << "never a real-time class";
  EXPECT_LE(nice, before);
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NICE, &lim), 0);
  if (lim.rlim_cur != RLIM_INFINITY) {
    // The lowest nice value allowed is 20 minus the limit: a limit of 30 gives -10, while 0 gives
    // 20, and min() then falls back to `before`.
    EXPECT_GE(nice, std::min(before, 20 - static_cast<int>(lim.rlim_cur)))
        << "no more than the limit grants without special rights";
  }
}

}  // namespace
}  // namespace ravik
