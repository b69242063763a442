#pragma once

#include <chrono>

namespace ravik::serial {

// Sleeps until `until`, to the microsecond (at fast rates a chunk takes less
// than a millisecond on the line, and a sleep rounded up to one would fall
// behind it), unless `fd` becomes readable first: the event a cancel or a
// wake-up writes. True when the time has passed, or when the system cannot
// sleep at all (the caller then looks again); false when `fd` woke it.
bool SleepUnlessReadable(int fd, std::chrono::steady_clock::time_point until);

}  // namespace ravik::serial
