#include "engine/worker_thread.h"

#include "engine/thread_priority.h"

namespace ravik {

bool WorkerControl::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool WorkerControl::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return done_; });
}

void WorkerControl::CallUnlessReleased(const std::function<void()>& call) {
  std::lock_guard lock(callMutex_);
  if (!released_) call();
}

void WorkerControl::AbandonSynchronize() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

WorkerThread::WorkerThread(Dispatcher& dispatcher)
    : dispatcher_(dispatcher), control_(std::make_shared<WorkerControl>()) {}

WorkerThread::~WorkerThread() { Join(); }

// Called by the owner, on the thread that resumed the worker.
void WorkerThread::Join() {
  if (!thread_.joinable()) return;
  // A self-freeing worker is deleted on its own thread; anyone else joins.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void WorkerThread::Resume() {
  if (started_.exchange(true)) return;
  Starting();
  // A worker that frees itself may be gone before the assignment below has
  // finished; the new thread waits for it behind this lock.
  std::lock_guard lock(startMutex_);
  thread_ = std::thread([this] {
    { std::lock_guard started(startMutex_); }
    Run();
  });
}

bool WorkerThread::Release() {
  const std::shared_ptr<WorkerControl> control = control_;
  std::lock_guard calls(control->callMutex_);
  std::lock_guard lock(control->mutex_);
  if (control->done_ || !thread_.joinable()) return false;
  control->released_ = true;
  control->abandoned_ = true;
  control->changed_.notify_all();
  thread_.detach();
  return true;
}

void WorkerThread::Run() {
  tid_.store(CurrentNativeThreadId());
  ApplyPriority();
  const std::shared_ptr<WorkerControl> control = control_;  // outlives `this`
  Execute();
  bool self = freeOnTerminate_.load();
  {
    std::lock_guard lock(control->mutex_);
    self = self || control->released_;
    if (!self) {
      // The owner may delete the object from here on; it joins first.
      control->done_ = true;
      control->changed_.notify_all();
      return;
    }
  }
  delete this;
  std::lock_guard lock(control->mutex_);
  control->done_ = true;
  control->changed_.notify_all();
}

void WorkerThread::Notify(std::function<void()> call) {
  const std::shared_ptr<WorkerControl> control = control_;
  auto live = [control] {
    std::lock_guard lock(control->mutex_);
    return !control->abandoned_ && !control->done_;
  };
  // Posted under the lock, so that an owner that has let go of the worker
  // never finds it still reaching the dispatcher.
  std::lock_guard lock(control->mutex_);
  if (control->abandoned_ || control->done_) return;
  dispatcher_.Post([control, live, call = std::move(call)] {
    // The worker may be gone once it is done or abandoned: never touch it then.
    if (!live()) return;
    ++control->inCall_;
    call();
    --control->inCall_;
  });
}

void WorkerThread::SetPriority(ThreadPriority priority) {
  priority_.store(priority);
  if (tid_.load() != 0) ApplyPriority();
}

void WorkerThread::ApplyPriority() {
  const long tid = tid_.load();
  if (tid != 0) ApplyThreadPriority(tid, priority_.load());
}

void WorkerThread::Synchronize(const std::function<void()>& call) {
  struct Pending {
    bool started = false;
    bool finished = false;
    bool withdrawn = false;  // the worker stopped waiting; never run it
  };
  auto pending = std::make_shared<Pending>();
  const std::shared_ptr<WorkerControl> control = control_;
  std::unique_lock held(control->mutex_);
  if (control->abandoned_) return;
  dispatcher_.Post([control, pending, &call] {
    {
      std::lock_guard lock(control->mutex_);
      if (control->abandoned_ || pending->withdrawn) {
        // The worker goes on (or has gone on) without us; `call` may be gone.
        return;
      }
      pending->started = true;
    }
    ++control->inCall_;
    call();
    --control->inCall_;
    std::lock_guard lock(control->mutex_);
    pending->finished = true;
    control->changed_.notify_all();
  });
  control->changed_.wait(held, [&] {
    return pending->finished || (control->abandoned_ && !pending->started);
  });
  if (!pending->finished) pending->withdrawn = true;
}

}  // namespace ravik
