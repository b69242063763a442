#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32_text.h"
#include "serial/port.h"
#include "serial/port_backend.h"

// The Win32 backend of the port layer: a COM port opened overlapped, so that
// every read and write has a bound and can be cancelled from another thread.
// Only the port layer and the tests that look at the handle need this header.

namespace ravik::serial {

// How long a cancelled request may take to complete. A driver that never
// completes it keeps the request's memory for good: the call ends as a port
// fault, and every later call on the port fails at once.
inline constexpr std::chrono::milliseconds kCancelCompletionBound{1000};
// The system error such a call reports: the wait for the driver timed out.
inline constexpr DWORD kCancelNeverCompleted = WAIT_TIMEOUT;

// The communications calls that set the line, each returning 0 or the
// system's error code; tests make one of them fail or read back otherwise.
struct CommCalls {
  std::function<DWORD(HANDLE, DWORD inQueue, DWORD outQueue)> setupComm;
  std::function<DWORD(HANDLE, DCB&)> getState;
  std::function<DWORD(HANDLE, const DCB&)> setState;
  std::function<DWORD(HANDLE, COMMTIMEOUTS&)> getTimeouts;
  std::function<DWORD(HANDLE, const COMMTIMEOUTS&)> setTimeouts;
  std::function<DWORD(HANDLE, DWORD& lines)> modemStatus;

  // The real calls.
  static CommCalls System();
};

// What did not take; setting None when the line is as the update needs it.
struct CommFault {
  LineSetting setting = LineSetting::None;
  bool refused = false;  // the call failed (error); otherwise it read back otherwise
  DWORD error = 0;
  uint32_t rateReadBack = 0;
};

// OpenExclusive; given a line, the first call on the new handle sets its DCB
// (DTR and RTS disabled), through `calls`, before the port is asked anything.
OpenResult OpenCommHandle(const std::string& path, const LineSettings* line, const CommCalls* calls);

// OpenUpdatePort with the calls given.
OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line, const CommCalls& calls);

class Win32Port final : public PortBackend {
 public:
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  bool BytesWaiting(uint32_t& count) override;
  void PurgeInput() override;

  // The line settings an update needs, each read back, and writes paced to
  // the line's clock and the driver's output queue; called by
  // OpenUpdatePort. What did not take, if anything.
  CommFault Configure(const LineSettings& line, const CommCalls& calls = CommCalls::System());

  // Bytes handed to the driver and not yet on the line.
  bool BytesQueuedForSending(uint32_t& count);

  HANDLE handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenCommHandle(const std::string& path, const LineSettings* line, const CommCalls* calls);
  Win32Port(HANDLE handle, HANDLE cancelEvent, HANDLE readEvent, HANDLE writeEvent, std::string path);

  IoResult ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) override;
  IoStatus WaitForInputBefore(Deadline deadline) override;
  IoResult HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) override;
  void WakeForCancel() override;

  // An overlapped request's OVERLAPPED and bytes, held by the port rather
  // than the caller's stack: a request the driver never lets go of must not
  // reach memory that has been reused, so its block is left to it for good.
  static constexpr size_t kRequestBytes = 4096;
  struct Request {
    OVERLAPPED ov{};
    uint8_t bytes[kRequestBytes] = {};
  };

  // Waits for a started overlapped request until it completes, the deadline
  // passes or Cancel() is called; a request that did not complete is
  // cancelled and waited for, at most kCancelCompletionBound, so `done` is
  // what it really moved. One whose cancel never completes leaves the port
  // wedged and fails.
  IoStatus Finish(std::unique_ptr<Request>& request, Deadline deadline, DWORD& done, int& error);
  // A fresh block for the next request, unless the port is wedged.
  Request* Prepare(std::unique_ptr<Request>& request, HANDLE event);
  IoStatus ReadSome(uint8_t* buffer, DWORD count, Deadline deadline, DWORD& done, int& error);
  // ClearCommError's queue counts; false when the port cannot be queried.
  bool QueueCounts(COMSTAT& stat);
  // cbOutQue, for the pacer; nothing when the port cannot be queried.
  std::optional<size_t> OutputQueued();
  bool SleepUnlessCancelled(Deadline until);

  HANDLE handle_;
  HANDLE cancelEvent_;  // manual reset; set once by Cancel()
  HANDLE readEvent_;
  HANDLE writeEvent_;
  std::unique_ptr<Request> readRequest_;
  std::unique_ptr<Request> writeRequest_;
  // A request ignored its cancel; the driver still holds it, and the handle
  // is left for the system to close when the program ends, as a close could
  // wait on that same driver.
  bool wedged_ = false;
  // A byte that a wait for input read to learn that one had come; it is the
  // next byte every read returns. Used on the worker's thread only.
  bool held_ = false;
  uint8_t heldByte_ = 0;
  std::string path_;
};

}  // namespace ravik::serial
