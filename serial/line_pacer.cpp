#include "serial/line_pacer.h"

#include <algorithm>

namespace ravik::serial {

namespace {

// The driver is asked again at least this often: its figure is the truth, an
// estimate from the rate only tells how long to sleep before asking.
constexpr std::chrono::milliseconds kLongestDriverSleep{20};
// Sleeping for less than this costs more in wake-ups than it gains.
constexpr std::chrono::microseconds kShortestSleep{200};

}  // namespace

LinePacer::LinePacer(uint32_t baud, QueueQuery queued, Sleep sleep, Now now)
    : baud_(baud == 0 ? 1 : baud),
      queued_(std::move(queued)),
      sleep_(std::move(sleep)),
      now_(std::move(now)) {}

LinePacer::Clock::duration LinePacer::LineTime(size_t bytes) const {
  const double seconds = static_cast<double>(bytes) / LineBytesPerSecond(baud_);
  // Rounded up, so that rounding never lets the tool creep ahead of the line.
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

IoStatus LinePacer::AfterWrite(size_t count, Clock::time_point deadline) {
  lineFreeAt_ = std::max(lineFreeAt_, now_()) + LineTime(count);
  const IoStatus byClock = WaitForLineClock(deadline);
  if (byClock != IoStatus::Ok) return byClock;
  return WaitForDriver(deadline);
}

IoStatus LinePacer::WaitForDriver(Clock::time_point deadline) {
  if (!queued_) return IoStatus::Ok;
  for (;;) {
    const std::optional<size_t> queued = queued_();
    if (!queued || *queued <= kPaceAheadBytes) return IoStatus::Ok;
    const Clock::time_point now = now_();
    if (now >= deadline) return IoStatus::TimedOut;
    const auto estimate = LineTime(*queued - kPaceAheadBytes);
    const auto nap = std::clamp<Clock::duration>(estimate, kShortestSleep, kLongestDriverSleep);
    if (!sleep_(std::min(now + nap, deadline))) return IoStatus::Cancelled;
  }
}

IoStatus LinePacer::WaitForLineClock(Clock::time_point deadline) {
  const Clock::time_point until = lineFreeAt_ - LineTime(kPaceAheadBytes);
  for (;;) {
    const Clock::time_point now = now_();
    if (now >= until) return IoStatus::Ok;
    if (now >= deadline) return IoStatus::TimedOut;
    // A nap too short to be worth it still waits: returning early would let
    // the tool creep ahead a little more with every chunk.
    if (!sleep_(std::min(until, deadline))) return IoStatus::Cancelled;
  }
}

}  // namespace ravik::serial
