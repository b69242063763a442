// The pacing of writes: a scripted driver queue on a scripted clock, and the
// port layer itself on a pseudo-terminal.

#include "serial/line_pacer.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/posix_port.h"
#include "texts/fault_texts.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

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

// Through the port layer on a pseudo-terminal: a write at a slow line rate
// waits for the line, runs out at its bound, and ends at once on a cancel.
TEST(PosixPortPacing, WriteOnAPseudoTerminalWaitsForTheLine) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenPort(pty.slavePath(), 9600);
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  const std::vector<uint8_t> data(4096, 0x5A);  // 4.2 s at 9600 baud

  const auto bounded = r.port->WriteAll(data.data(), data.size(), 200ms);
  EXPECT_EQ(bounded.status, IoStatus::TimedOut);
  EXPECT_EQ(bounded.count, data.size()) << "all bytes reached the driver; the line had not caught up";

  auto write = std::async(std::launch::async,
                          [&] { return r.port->WriteAll(data.data(), data.size(), std::chrono::hours(1)); });
  ASSERT_EQ(pty.Receive(2 * data.size(), 10s).size(), 2 * data.size());
  r.port->Cancel();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(write.get().status, IoStatus::Cancelled);
}

}  // namespace
