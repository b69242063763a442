#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/worker_thread.h"

namespace ravik {

// A main loop for programs without a window (the command line, benchmarks,
// tests): calls posted by a worker run on the thread that calls RunUntil.
class QueueDispatcher : public Dispatcher {
 public:
  void Post(std::function<void()> call) override;

  // Runs posted calls until `done` holds or `bound` passes; true if it held.
  // `done` is checked at least every `slice`, also while nothing is posted.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                std::chrono::milliseconds slice = std::chrono::milliseconds(20));

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace ravik
