/*
 * A mutex-guarded queue takes calls from any thread, and the thread looping in RunUntil runs them
 * oldest first, one per pass.
 */
#include "engine/queue_dispatcher.h"

#include <algorithm>

namespace ravik {

void QueueDispatcher::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  ready_.notify_all();
}

bool QueueDispatcher::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                               std::chrono::milliseconds slice) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (done()) return true;
    std::function<void()> call;
    {
      std::unique_lock lock(mutex_);
      ready_.wait_until(lock, std::min(deadline, Clock::now() + slice),
                        [&] { return !calls_.empty(); });
      if (!calls_.empty()) {
        call = std::move(calls_.front());
        calls_.pop_front();
      }
    }
    // Runs with the lock released, so the call may itself Post without deadlocking.
    if (call) call();
    // Only a pass that found no call can time out, so a backlog still runs past the deadline
    // unless `done` holds first.
    if (!call && Clock::now() >= deadline) return done();
  }
}

}  // namespace ravik
