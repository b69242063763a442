/*
 * Keeps wake callbacks that Stop() runs under mutex_, so none runs once its Forget has returned,
 * and a callback must not itself call Stop, Watch or Forget.
 */
#include "serial/open_stop.h"

#include <algorithm>

namespace ravik::serial {

void OpenStop::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (auto& [watch, wake] : wakes_) wake();
}

OpenStop::Clock::time_point OpenStop::Bound(Clock::time_point deadline) const {
  if (!until_) return deadline;
  // With until_ already past, this gives now plus 100 ms, or `deadline` if that is sooner.
  return std::min(deadline, std::max(*until_, Clock::now() + kLastLook));
}

int OpenStop::Watch(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (stopped_) wake();
  const int watch = next_++;
  wakes_.emplace(watch, std::move(wake));
  return watch;
}

void OpenStop::Forget(int watch) {
  std::lock_guard lock(mutex_);
  wakes_.erase(watch);
}

}  // namespace ravik::serial
