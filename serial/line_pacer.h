#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "serial/serial_port.h"

namespace ravik::serial {

// A write may leave at most this much of what the tool wrote still waiting to
// go out: one chunk of the update. A device's XOFF then stops the tool before
// the device's receive buffer can fill.
inline constexpr size_t kPaceAheadBytes = 64;

// Bytes a second on an 8N1 line: start bit, eight data bits, stop bit.
inline constexpr double LineBytesPerSecond(uint32_t baud) { return baud / 10.0; }

// Keeps the tool's writes in step with the line, on any platform. After each
// write it waits (sleeping, never spinning) until no more than
// kPaceAheadBytes of what was written are still waiting to go out: first by
// the line's own clock at the port's rate, then, where the driver tells how
// much of its output queue is unsent (TIOCOUTQ on a UART, a USB adapter or
// CDC ACM; cbOutQue on Windows), by that figure as well.
//
// The clock comes first because no driver's figure can be trusted alone: a
// usb-serial driver counts its own buffer and the transfers in flight, not
// the bytes already in the adapter's FIFO (hundreds of bytes, up to 4 KiB on
// some), and a COM port that is no UART (Wine's over a pseudo-terminal, a
// virtual port) reads empty at once. The driver's figure then holds the tool
// back where the line runs slower than its rate says. On a real line the
// clock costs nothing, as its queue can never drain faster than the rate.
class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes in the driver's output queue, or nothing when the driver does not
  // know how far the line is behind.
  using QueueQuery = std::function<std::optional<size_t>()>;
  // Sleeps until `until`; returns false when the port was cancelled meanwhile
  // (at once, without sleeping on).
  using Sleep = std::function<bool(Clock::time_point until)>;
  using Now = std::function<Clock::time_point()>;

  LinePacer(uint32_t baud, QueueQuery queued, Sleep sleep, Now now = &Clock::now);

  // Call after `count` bytes were handed to the driver. Returns Ok once at
  // most kPaceAheadBytes are still waiting to go out, TimedOut when
  // `deadline` comes first, Cancelled when a cancel interrupts the sleep.
  IoStatus AfterWrite(size_t count, Clock::time_point deadline);

  uint32_t baud() const { return baud_; }

 private:
  IoStatus WaitForDriver(Clock::time_point deadline);
  IoStatus WaitForLineClock(Clock::time_point deadline);
  Clock::duration LineTime(size_t bytes) const;

  uint32_t baud_;
  QueueQuery queued_;
  Sleep sleep_;
  Now now_;
  // When the line will have sent everything written so far, by its clock.
  Clock::time_point lineFreeAt_{};
};

}  // namespace ravik::serial
