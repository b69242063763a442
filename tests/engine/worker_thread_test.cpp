#include "engine/worker_thread.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/queue_dispatcher.h"

namespace ravik {
namespace {

using namespace std::chrono_literals;

class ProbeThread : public WorkerThread {
 public:
  ProbeThread(Dispatcher& d, std::function<void(ProbeThread&)> body, std::atomic<bool>* destroyed = nullptr)
      : WorkerThread(true, d), body_(std::move(body)), destroyed_(destroyed) {}
  ~ProbeThread() override {
    if (destroyed_) destroyed_->store(true);
  }
  using WorkerThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(ProbeThread&)> body_;
  std::atomic<bool>* destroyed_;
};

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
  const auto control = t->Control();
  t->Resume();
  EXPECT_TRUE(control->WaitFor(10s));
  EXPECT_TRUE(destroyed.load()) << "deleted before it reports done";
}

TEST(WorkerThread, NeverResumedWorkerIsSimplyDeleted) {
  QueueDispatcher dispatcher;
  bool ran = false;
  auto* t = new ProbeThread(dispatcher, [&](ProbeThread&) { ran = true; });
  EXPECT_FALSE(t->Control()->WaitFor(10ms));
  delete t;
  EXPECT_FALSE(ran);
}

TEST(WorkerThread, TopPriorityStaysInTheOrdinaryClassAndNeverDrops) {
  QueueDispatcher dispatcher;
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, 0);
  int policy = -1;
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
    EXPECT_GE(nice, std::min(before, 20 - static_cast<int>(lim.rlim_cur)))
        << "no more than the limit grants without special rights";
  }
}

}  // namespace
}  // namespace ravik
