/*
 * Runs one worker for each priority level, asks Windows from inside that worker which level it
 * has, and compares the answer with the number in the table.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "engine/queue_dispatcher.h"
#include "engine/worker_thread.h"
#include "platform/win32_text.h"
#include "probe_thread.h"

namespace ravik {
namespace {

using namespace std::chrono_literals;

struct PriorityCase {
  ThreadPriority asked;
  int windows;  // what GetThreadPriority must then answer
};

class WorkerPriority : public ::testing::TestWithParam<PriorityCase> {};

// The worker's priorities are Windows's own, one for one.
TEST_P(WorkerPriority, IsWindowsOwnLevel) {
  QueueDispatcher dispatcher;
  // The error value matches no row, so a probe that never ran cannot pass.
  int seen = THREAD_PRIORITY_ERROR_RETURN;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so the query has
  // to be made in the worker's own body.
  ProbeThread t(dispatcher, [&](ProbeThread&) { seen = ::GetThreadPriority(::GetCurrentThread()); });
  t.SetPriority(GetParam().asked);
  t.Resume();
  ASSERT_TRUE(t.Control()->WaitFor(10s));
  EXPECT_EQ(seen, GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, WorkerPriority,
    ::testing::Values(PriorityCase{ThreadPriority::Idle, -15}, PriorityCase{ThreadPriority::Lowest, -2},
                      PriorityCase{ThreadPriority::Lower, -1}, PriorityCase{ThreadPriority::Normal, 0},
                      PriorityCase{ThreadPriority::Higher, 1}, PriorityCase{ThreadPriority::Highest, 2},
                      PriorityCase{ThreadPriority::TimeCritical, 15}));

}  // namespace
}  // namespace ravik
