#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/win32_text.h"
#include "serial/line_pacer.h"
#include "serial/port.h"
#include "serial/serial_port.h"

// The Win32 backend of the port layer: a COM port opened overlapped, so that
// every read and write has a bound and can be cancelled from another thread.
// Only the port layer and the tests that look at the handle need this header.

namespace ravik::serial {

// Line-true sending: a write returns once no more than this many bytes (one
// chunk of the protocol) are still queued for the line, so a pause the device
// asks for is not overrun by a full driver queue.
inline constexpr DWORD kSendAheadBytes = 64;

class Win32Port final : public SerialPort {
 public:
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  bool BytesWaiting(uint32_t& count) override;
  IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  IoStatus WaitForInput(std::chrono::milliseconds bound) override;
  IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  void PurgeInput() override;
  void Cancel() override;

  // The line settings an update needs; called by OpenPort. Writes keep pace
  // with a line of `baud` as well as with the driver's own output queue.
  void Configure(uint32_t baud);

  // Bytes handed to the driver and not yet on the line.
  bool BytesQueuedForSending(uint32_t& count);

  HANDLE handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenExclusive(const std::string& path);
  Win32Port(HANDLE handle, HANDLE cancelEvent, HANDLE readEvent, HANDLE writeEvent, std::string path);

  using Deadline = std::chrono::steady_clock::time_point;
  // Waits for a started overlapped request until it completes, the deadline
  // passes or Cancel() is called; a request that did not complete is
  // cancelled and waited for, so `done` is what it really moved.
  IoStatus Finish(OVERLAPPED& ov, Deadline deadline, DWORD& done, int& error);
  IoStatus ReadSome(uint8_t* buffer, DWORD count, Deadline deadline, DWORD& done, int& error);
  IoStatus WaitForLine(Deadline deadline, int& error);
  // ClearCommError's queue counts; false when the port cannot be queried.
  bool QueueCounts(COMSTAT& stat);
  bool SleepUnlessCancelled(Deadline until);

  HANDLE handle_;
  HANDLE cancelEvent_;  // manual reset; set once by Cancel()
  HANDLE readEvent_;
  HANDLE writeEvent_;
  std::atomic<bool> cancelled_{false};
  // A byte that a wait for input read to learn that one had come; it is the
  // next byte every read returns. Used on the worker's thread only.
  bool held_ = false;
  uint8_t heldByte_ = 0;
  std::string path_;
  // Paces by the line's clock. A Windows driver's cbOutQue already tells how
  // far the line is behind, but a COM port that is not a UART behind the
  // driver (Wine's, over a pseudo-terminal; some virtual ports) reports an
  // empty queue at once. The clock costs nothing on a real line, where the
  // queue can never drain faster than the line's rate.
  std::optional<LinePacer> clockPacer_;
};

}  // namespace ravik::serial
