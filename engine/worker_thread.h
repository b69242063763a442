#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/thread_priority.h"

namespace ravik {

// Runs calls on the program's main thread (the one that owns the window, or
// the command line's main loop). Post() may be called from any thread and must
// not run the call inline.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void Post(std::function<void()> call) = 0;
};

// What the owner of a worker keeps: it outlives a worker that frees itself,
// so the owner can still ask it to stop and wait for it.
class WorkerControl {
 public:
  // True once Execute has returned (and a self-freeing worker is gone).
  bool Done() const;
  // Waits at most `bound` for Done().
  bool WaitFor(std::chrono::milliseconds bound);

  // From now on, a Synchronize that has not begun to run its call returns at
  // once without running it. A main thread that is about to wait for the
  // worker calls this first, so the two never wait for each other.
  void AbandonSynchronize();

  // True while the main thread is running a call of this worker (a note or
  // its synchronized end); a close handler reached from inside such a call
  // must not wait for it.
  bool InSynchronizedCall() const { return inCall_.load() > 0; }

  // Runs `call` on the worker's thread unless its owner has let it go
  // (WorkerThread::Release): what the owner handed the worker (a trace's
  // sink) is reached only through here. Calls must be quick.
  void CallUnlessReleased(const std::function<void()>& call);

 private:
  friend class WorkerThread;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::mutex callMutex_;  // held by CallUnlessReleased and by Release
  bool done_ = false;
  bool abandoned_ = false;
  bool released_ = false;
  std::atomic<int> inCall_{0};  // calls may nest: a call that runs the event loop
};

// A small thread base: Execute runs on a thread of its own once Resume is
// called; Synchronize runs a call on the main thread and waits for it, Notify
// posts one there and goes on.
class WorkerThread {
 public:
  // The thread is created suspended; Resume() starts it.
  explicit WorkerThread(Dispatcher& dispatcher);
  // Joins the thread (a derived class that the thread uses calls Join
  // first). Only for a worker that has ended or never started: one that
  // may still run is let go with Release, never joined without a bound.
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread. A worker that is never resumed is simply deleted.
  void Resume();

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  // When set, the object deletes itself on its own thread after Execute.
  // Set it from Execute (or before Resume); the owner must not delete the
  // object afterwards and keeps only Control().
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }

  // The owner lets go of a worker that did not end within its bound (a
  // port call that ignores its cancel): from now on nothing the owner
  // handed it is called, and the object deletes itself on its own thread
  // when Execute returns. Call AbandonSynchronize first. True when it was
  // let go: the owner must not delete it then. False when it has ended
  // already, to be deleted as usual.
  bool Release();

  // Takes effect when the thread starts (or at once if it runs already).
  void SetPriority(ThreadPriority priority);

  const std::shared_ptr<WorkerControl>& Control() const { return control_; }

  // The kernel's id of the running thread (0 before it starts).
  long NativeId() const { return tid_.load(); }

 protected:
  virtual void Execute() = 0;

  // Runs on the thread that calls Resume, just before the new thread starts:
  // the place to take what the owner may change as soon as Resume returns.
  virtual void Starting() {}

  // Runs `call` on the main thread through the dispatcher and returns after
  // it has run, or without running it once the owner has abandoned
  // synchronization.
  void Synchronize(const std::function<void()>& call);

  // Posts `call` to the main thread and returns at once; it runs there
  // unless the owner has abandoned synchronization or the worker has ended
  // by then.
  void Notify(std::function<void()> call);

  // Waits for the thread to end, unless called on it. The one place a
  // thread is joined; the destructor comes here too.
  void Join();

 private:
  void Run();
  void ApplyPriority();

  Dispatcher& dispatcher_;
  std::shared_ptr<WorkerControl> control_;
  std::mutex startMutex_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
  std::atomic<bool> started_{false};
  std::atomic<long> tid_{0};
};

}  // namespace ravik
