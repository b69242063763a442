/*
 * Runs a function given by the test as a worker thread's body, passing it the thread object so
 * that it can call Synchronize, and reports the object's destruction through an optional flag.
 */
#pragma once

#include <atomic>
#include <functional>

#include "engine/worker_thread.h"

namespace ravik {

// A worker whose body is given by the test.
class ProbeThread : public WorkerThread {
 public:
  ProbeThread(Dispatcher& d, std::function<void(ProbeThread&)> body, std::atomic<bool>* destroyed = nullptr)
      : WorkerThread(d), body_(std::move(body)), destroyed_(destroyed) {}
  ~ProbeThread() override {
    if (destroyed_) destroyed_->store(true);
  }
  using WorkerThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(ProbeThread&)> body_;
  // Not owned and may be null; otherwise it must outlive this object, whose destructor writes to
  // it.
  std::atomic<bool>* destroyed_;
};

}  // namespace ravik
