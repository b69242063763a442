// The pacing of writes: a scripted driver queue on a scripted clock. (The
// port layers' own pacing is tested with each port.)

#include "serial/line_pacer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>


namespace {

using namespace std::chrono_literals;
using ravik::serial::IoStatus;
using ravik::serial::LinePacer;
using Clock = LinePacer::Clock;

// A driver whose output queue drains at a fixed rate (0: never), on a clock
// that moves only when the pacer sleeps.
struct ScriptedDriver {
  double drainPerSecond = 0;
  bool reportsQueue = true;  // false: a pseudo-terminal, whose figure is useless
  Clock::time_point now{};
  double queued = 0;
  int sleeps = 0;

  void Write(size_t bytes) { queued += static_cast<double>(bytes); }
  LinePacer Pacer(uint32_t baud = 115200) {
    return LinePacer(
        baud,
        [this]() -> std::optional<size_t> {
          if (!reportsQueue) return std::nullopt;
          return static_cast<size_t>(queued + 0.999);  // a partly sent byte is still queued
        },
        [this](Clock::time_point until) {
          ++sleeps;
          if (until > now) {
            queued = std::max(0.0, queued - drainPerSecond * std::chrono::duration<double>(until - now).count());
            now = until;
          }
          return true;
        },
        [this] { return now; });
  }
};

TEST(LinePacer, DriverQueueDrainingAtTheLineRateIsFollowedToOneChunk) {
  ScriptedDriver d;
  d.drainPerSecond = 11520;
  LinePacer pacer = d.Pacer();
  const auto start = d.now;
  for (int chunk = 0; chunk < 100; ++chunk) {
    d.Write(64);
    ASSERT_EQ(pacer.AfterWrite(64, d.now + 10s), IoStatus::Ok);
    EXPECT_LE(d.queued, 64.001) << "after chunk " << chunk;  // as the driver counts whole bytes
  }
  // 6,400 bytes at 11,520 a second, the last chunk still on its way.
  const double elapsed = std::chrono::duration<double>(d.now - start).count();
  EXPECT_NEAR(elapsed, (6400.0 - 64) / 11520, 0.03);
}

// A usb-serial driver counts only its own buffer: the bytes already in the
// adapter's FIFO are not in its figure, which reads empty while the line is
// still behind. The pacer waits for the line's clock all the same.
TEST(LinePacer, DriverThatReportsAnEmptyQueueWhileTheLineIsBehindWaitsForTheClock) {
  ScriptedDriver d;
  d.drainPerSecond = 1e12;  // every write "gone" at once
  LinePacer pacer = d.Pacer();
  const auto start = d.now;
  for (int chunk = 0; chunk < 100; ++chunk) {
    d.Write(64);
    ASSERT_EQ(pacer.AfterWrite(64, d.now + 10s), IoStatus::Ok);
    // 115200 baud carries 11,520 bytes a second.
    const double lineSent = 11520 * std::chrono::duration<double>(d.now - start).count();
    EXPECT_LE(64.0 * (chunk + 1) - lineSent, 64.001) << "ahead of the line's clock after chunk " << chunk;
  }
  EXPECT_NEAR(std::chrono::duration<double>(d.now - start).count(), (6400.0 - 64) / 11520, 1e-3);
}

TEST(LinePacer, DriverQueueThatNeverDrainsTimesOutAtTheBound) {
  ScriptedDriver d;
  LinePacer pacer = d.Pacer();
  d.Write(512);
  const auto deadline = d.now + 10s;
  EXPECT_EQ(pacer.AfterWrite(512, deadline), IoStatus::TimedOut);
  EXPECT_EQ(d.now, deadline) << "never sleeps past the bound";
  EXPECT_GT(d.sleeps, 1) << "the driver is asked again while waiting";
}

TEST(LinePacer, SmallWriteWithinOneChunkDoesNotWait) {
  ScriptedDriver d;
  LinePacer pacer = d.Pacer();
  d.Write(64);
  EXPECT_EQ(pacer.AfterWrite(64, d.now + 10s), IoStatus::Ok);
  EXPECT_EQ(d.sleeps, 0);
}

TEST(LinePacer, WithoutADriverFigureTheLineClockPaces) {
  ScriptedDriver d;
  d.reportsQueue = false;
  LinePacer pacer = d.Pacer();
  const auto start = d.now;
  for (int chunk = 0; chunk < 180; ++chunk) {
    ASSERT_EQ(pacer.AfterWrite(64, d.now + 10s), IoStatus::Ok);
    // Never more than one chunk ahead of what the line has sent.
    const double lineSent = 11520 * std::chrono::duration<double>(d.now - start).count();
    EXPECT_LE(64.0 * (chunk + 1) - lineSent, 64.0) << "after chunk " << chunk;
  }
  // 11,520 bytes take one second on the line; the last chunk is still going.
  EXPECT_NEAR(std::chrono::duration<double>(d.now - start).count(), (11520.0 - 64) / 11520, 1e-3);
}

TEST(LinePacer, LineClockGivesNoCreditForIdleTime) {
  ScriptedDriver d;
  d.reportsQueue = false;
  LinePacer pacer = d.Pacer();
  ASSERT_EQ(pacer.AfterWrite(64, d.now + 10s), IoStatus::Ok);
  d.now += 5s;  // a long pause: the line went idle
  const auto resumed = d.now;
  ASSERT_EQ(pacer.AfterWrite(1152, d.now + 10s), IoStatus::Ok);
  EXPECT_NEAR(std::chrono::duration<double>(d.now - resumed).count(), (1152.0 - 64) / 11520, 1e-3);
}

TEST(LinePacer, LineClockRunsOutAtTheBound) {
  ScriptedDriver d;
  d.reportsQueue = false;
  LinePacer pacer = d.Pacer(9600);
  const auto deadline = d.now + 100ms;
  EXPECT_EQ(pacer.AfterWrite(4096, deadline), IoStatus::TimedOut);  // needs 4.2 s
  EXPECT_EQ(d.now, deadline);
}

// A cancel wakes the sleep at once; the result is Cancelled, not TimedOut.
TEST(LinePacer, CancelDuringTheWaitEndsItAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  bool sleeping = false;
  bool cancelled = false;
  LinePacer pacer(
      115200, [] { return std::optional<size_t>(4096); },  // never drains
      [&](Clock::time_point until) {
        std::unique_lock lock(m);
        sleeping = true;
        cv.notify_all();
        cv.wait_until(lock, until, [&] { return cancelled; });
        return !cancelled;
      });
  auto result = std::async(std::launch::async, [&] { return pacer.AfterWrite(4096, Clock::now() + 1h); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return sleeping; }));
    cancelled = true;
    cv.notify_all();
  }
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the hour-long bound was waited out";
  EXPECT_EQ(result.get(), IoStatus::Cancelled);
}

// A driver whose figure can read empty while the line is still behind (a
// Windows COM port that is a pseudo-terminal under Wine) or that drains slower
// than the rate the pacer knows (the line runs slower than asked): with both
// followed, a write waits for whichever is further behind, at any rate.
struct BothCase {
  const char* name;
  uint32_t baud;            // what the port was opened with
  double drainPerSecond;    // how fast the driver's figure falls
  double expectedSeconds;   // for 100 chunks of 64 bytes, the last still going
  double tolerance;         // the driver is asked again only every so often
};

class ClockThenDriver : public ::testing::TestWithParam<BothCase> {};

TEST_P(ClockThenDriver, NeverMoreThanOneChunkAheadOfEither) {
  const BothCase& c = GetParam();
  ScriptedDriver d;
  d.drainPerSecond = c.drainPerSecond;
  LinePacer pacer(
      c.baud, [&d] { return std::optional<size_t>(static_cast<size_t>(d.queued + 0.999)); },
      [&d](Clock::time_point until) {
        if (until > d.now) {
          d.queued = std::max(0.0, d.queued - d.drainPerSecond * std::chrono::duration<double>(until - d.now).count());
          d.now = until;
        }
        return true;
      },
      [&d] { return d.now; });
  const auto start = d.now;
  for (int chunk = 0; chunk < 100; ++chunk) {
    d.Write(64);
    ASSERT_EQ(pacer.AfterWrite(64, d.now + 60s), IoStatus::Ok);
    const double lineSent = c.baud / 10.0 * std::chrono::duration<double>(d.now - start).count();
    EXPECT_LE(64.0 * (chunk + 1) - lineSent, 64.001) << "ahead of the line's clock after chunk " << chunk;
    EXPECT_LE(d.queued, 64.001) << "ahead of the driver after chunk " << chunk;
  }
  EXPECT_NEAR(std::chrono::duration<double>(d.now - start).count(), c.expectedSeconds, c.tolerance);
}

// 6,400 bytes, the last 64 still on their way: 6,336 bytes' time at the
// slower of the two rates (a line of N baud carries N/10 bytes a second).
INSTANTIATE_TEST_SUITE_P(
    LinePacer, ClockThenDriver,
    ::testing::Values(BothCase{"empty_figure_at_9600_baud", 9600, 1e12, 6336.0 / 960, 1e-3},
                      BothCase{"empty_figure_at_4000000_baud", 4000000, 1e12, 6336.0 / 400000, 1e-4},
                      BothCase{"figure_at_the_line_rate_19200", 19200, 1920, 6336.0 / 1920, 0.03},
                      BothCase{"line_slower_than_the_rate_asked", 115200, 960, 6336.0 / 960, 0.03}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LinePacer, ClockThenDriverRunsOutAtTheBoundWhenTheDriverNeverDrains) {
  ScriptedDriver d;  // drains nothing
  LinePacer pacer(
      230400, [&d] { return std::optional<size_t>(static_cast<size_t>(d.queued)); },
      [&d](Clock::time_point until) {
        d.now = std::max(d.now, until);
        return true;
      },
      [&d] { return d.now; });
  d.Write(512);
  const auto deadline = d.now + 10s;
  EXPECT_EQ(pacer.AfterWrite(512, deadline), IoStatus::TimedOut);
  EXPECT_EQ(d.now, deadline) << "never sleeps past the bound";
}

}  // namespace
