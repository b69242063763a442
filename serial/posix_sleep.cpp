/*
 * Waits in ppoll() against a steady-clock deadline, working out the time left anew on each pass,
 * so a signal does not stretch or shorten the sleep.
 */
#include "serial/posix_sleep.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace ravik::serial {

bool SleepUnlessReadable(int fd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec ts {};
    // ppoll() rejects a tv_nsec of a full second or more, hence the split: 1.5 s becomes 1 and
    // 500'000'000.
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    struct pollfd fds[1] = {{fd, POLLIN, 0}};
    const int rc = ::ppoll(fds, 1, &ts, nullptr);
    // Nothing is read from `fd` here, so a wake-up stays pending for the next wait.
    if (rc > 0) return false;
    // A time-out or EINTR loops, and the clock decides.
    if (rc < 0 && errno != EINTR) return true;
  }
}

}  // namespace ravik::serial
