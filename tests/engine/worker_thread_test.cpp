/*
 * Checks how a worker and the thread that owns it work together: calls handed over through the
 * dispatcher's queue, giving up on such calls, and who deletes the worker. Workers start only on
 * Resume, and the tests follow them through the control object, which stays usable after the
 * worker is gone.
 */
#include "engine/worker_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/queue_dispatcher.h"
#include "probe_thread.h"

namespace ravik {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThread, SynchronizeRunsTheCallOnTheDispatchingThreadAndWaits) {
  QueueDispatcher dispatcher;
  std::thread::id ranOn;
  bool sawResult = false;
  int value = 0;
  ProbeThread t(dispatcher, [&](ProbeThread& self) {
    self.Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    sawResult = value == 42;  // the call has run when Synchronize returns
  });
  t.Resume();
  // Synchronize blocks the worker until someone runs the queue; RunUntil does that on this thread,
  // which is why `ranOn` must be this thread's id.
  ASSERT_TRUE(dispatcher.RunUntil([&] { return t.Control()->Done(); }, 10s));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(sawResult);
}

TEST(WorkerThread, AbandonedSynchronizeReturnsWithoutRunning) {
  QueueDispatcher dispatcher;  // nobody runs it: the main thread is busy waiting
  std::atomic<bool> ran{false};
  std::atomic<bool> posted{false};
  ProbeThread t(dispatcher, [&](ProbeThread& self) {
    posted = true;
    self.Synchronize([&] { ran = true; });
  });
  t.Resume();
  while (!posted.load()) std::this_thread::yield();
  // `posted` is set just before Synchronize, so the abandon may come before or after the call is
  // queued; the worker must return in both cases.
  t.Control()->AbandonSynchronize();
  EXPECT_TRUE(t.Control()->WaitFor(10s));
  // Calls still queued must not run either, now or later.
  dispatcher.RunUntil([] { return false; }, 50ms);
  EXPECT_FALSE(ran.load());
}

TEST(WorkerThread, FreesItselfWhenAskedAndTheControlOutlivesIt) {
  QueueDispatcher dispatcher;
  std::atomic<bool> destroyed{false};
  auto* t = new ProbeThread(
      dispatcher, [](ProbeThread& self) { self.SetFreeOnTerminate(true); }, &destroyed);
  // Take the control before Resume: from then on the worker may delete itself at any moment, and
  // `t` must not be touched.
  const auto control = t->Control();
  t->Resume();
  EXPECT_TRUE(control->WaitFor(10s));
  EXPECT_TRUE(destroyed.load()) << "deleted before it reports done";
}

TEST(WorkerThread, NeverResumedWorkerIsSimplyDeleted) {
  QueueDispatcher dispatcher;
  bool ran = false;
  auto* t = new ProbeThread(dispatcher, [&](ProbeThread&) { ran = true; });
  // The wait has to run out, since a worker that was never resumed cannot be done.
  EXPECT_FALSE(t->Control()->WaitFor(10ms));
  delete t;
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ravik
