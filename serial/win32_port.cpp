#include "serial/win32_port.h"

#include "serial/port_address.h"

#include <algorithm>

// How the port is driven, and why:
//  - The handle is overlapped. A read on a synchronous handle with no
//    time-outs waits for its bytes for ever and cannot be called back from
//    another thread on every system (Wine ignores CancelIoEx and
//    CancelSynchronousIo there); an overlapped request is waited for with a
//    bound and withdrawn with CancelIoEx.
//  - Time-outs stay all zero, as the line settings ask: a read request is
//    complete only when every byte has arrived. The bound of each call comes
//    from our own wait, not from COMMTIMEOUTS, so we never depend on how a
//    driver treats the MAXDWORD forms (Wine waits the full constant in one of
//    them).
//  - Nothing waits for comm events (WaitCommEvent fails on a Wine port that is
//    a Unix pseudo-terminal); the event mask is set only because the line
//    settings name it.
//  - One request at a time per handle: Windows drivers refuse or serialise
//    overlapping requests in ways Wine does not show, and the worker is the
//    only user of the handle anyway.

namespace ravik::serial {

const char* const kDefaultDeviceDir = "\\\\.\\";

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kDriverQueueBytes = 8096;  // receive and transmit queues, as the line settings ask

OpenError ClassifyOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
      return OpenError::NoSuchPort;
    // A COM port that any handle holds answers ACCESS_DENIED to the next
    // opener; the device namespace asks for no other rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenError::Busy;
    default:
      return OpenError::Other;
  }
}

OpenResult OpenFailed(const std::string& path, OpenError error, DWORD code) {
  OpenResult r;
  r.error = error;
  r.sysError = static_cast<int>(code);
  // The kinds gather several system errors each; the system's message tells
  // which one it was.
  if (code != 0) {
    r.systemMessage = win32::SystemMessage(code);
    r.detail = OpenDetail::SystemReason;
  }
  r.path = path;
  return r;
}

DWORD ErrorOf(BOOL ok) { return ok ? 0 : ::GetLastError(); }

CommFault Refused(LineSetting setting, DWORD error) { return CommFault{setting, true, error, 0}; }
CommFault NotKept(LineSetting setting, uint32_t rate = 0) { return CommFault{setting, false, 0, rate}; }

// What a driver answers for a request it does not support: a queue size it
// does not take, modem lines it does not have (Wine's COM port over a
// pseudo-terminal answers ERROR_NOT_SUPPORTED, 50).
bool Unsupported(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

// The first part of the line, other than its rate, that `dcb` does not hold.
LineSetting FirstNotKept(const DCB& dcb) {
  if (dcb.ByteSize != 8 || dcb.Parity != NOPARITY || dcb.StopBits != ONESTOPBIT) return LineSetting::DataFormat;
  if (dcb.fOutX || dcb.fInX || dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
      dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
    return LineSetting::FlowControl;
  }
  if (!dcb.fBinary || dcb.fNull) return LineSetting::RawBytes;
  return LineSetting::None;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// The update's line: raw 8N1 at `baud`, no flow control either way, DTR and
// RTS off. The rest of `dcb` is left as it is.
void PutUpdateLine(DCB& dcb, uint32_t baud) {
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // The protocol sends 0x11 and 0x13 as data both ways, so the driver must
  // not act on them; a port can come up with software flow control on.
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
}

// The update's line in a DCB made whole here, so that setting it can be the
// first call after the open, before the port is asked anything: the driver
// may raise DTR and RTS at the open, and many boards hold their reset or boot
// pin on one of them. Configure sets and reads back the line as usual after.
DCB UpdateLineDcb(uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  PutUpdateLine(dcb, baud);
  // Unused with XON/XOFF off, but a driver refuses a DCB whose two
  // characters are the same.
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  return dcb;
}

}  // namespace

// "COM3" becomes \\.\COM3, the form that also reaches COM10 and above. A
// device path (\\.\..., \\?\...) or a drive path is taken as it stands.
std::string ResolvePortPath(const std::string& name, const std::string& deviceDir) {
  if (StartsWith(name, "\\\\") || (name.size() >= 2 && name[1] == ':') || IsNetworkPortName(name)) return name;
  std::string dir = deviceDir.empty() ? std::string(kDefaultDeviceDir) : deviceDir;
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + name;
}

OpenResult OpenExclusive(const std::string& path) { return OpenCommHandle(path, nullptr, nullptr); }

OpenResult OpenCommHandle(const std::string& path, const LineSettings* line, const CommCalls* calls) {
  const std::wstring wide = win32::Utf8ToWide(path);
  if (wide.empty() && !path.empty()) return OpenFailed(path, OpenError::NoSuchPort, ERROR_INVALID_NAME);

  // Share mode 0: nobody else, this program included, may hold the port at
  // the same time. (Wine does not refuse a second opener of a COM port;
  // Windows does, and discovery relies on it there.)
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return OpenFailed(path, ClassifyOpenError(err), err);
  }

  // Only a character device is asked; a port that refuses the DCB (its rate,
  // say) is set up and judged by Configure after all.
  const bool character = ::GetFileType(handle) == FILE_TYPE_CHAR;
  if (character && line != nullptr && calls != nullptr && line->baud != 0) {
    calls->setState(handle, UpdateLineDcb(line->baud));
  }

  // A disk file or a printer opens just as well; only a device that answers
  // the comm-state query is a serial port. The query changes nothing.
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (!character || !::GetCommState(handle, &probe)) {
    ::CloseHandle(handle);
    return OpenFailed(path, OpenError::NotSerialPort, 0);
  }

  HANDLE events[3] = {};
  for (HANDLE& e : events) {
    e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (e == nullptr) {
      const DWORD err = ::GetLastError();
      for (HANDLE made : events) {
        if (made != nullptr) ::CloseHandle(made);
      }
      ::CloseHandle(handle);
      return OpenFailed(path, OpenError::Other, err);
    }
  }

  OpenResult r;
  r.path = path;
  r.port.reset(new Win32Port(handle, events[0], events[1], events[2], path));
  return r;
}

std::vector<OpenResult> OpenDevicePorts(const std::vector<std::string>& paths, const LineSettings& line) {
  std::vector<OpenResult> results;
  results.reserve(paths.size());
  for (const std::string& path : paths) results.push_back(OpenDevicePort(path, line));
  return results;
}

OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line, const CommCalls& calls) {
  OpenResult r = OpenCommHandle(path, &line, &calls);
  if (!r.port) return r;
  const CommFault fault = static_cast<Win32Port&>(*r.port).Configure(line, calls);
  if (fault.setting == LineSetting::None) return r;
  r.port.reset();
  OpenResult refused = OpenFailed(path, OpenError::Other, fault.refused ? fault.error : 0);
  refused.detail = fault.refused ? OpenDetail::SettingRefused : OpenDetail::SettingNotKept;
  refused.setting = fault.setting;
  if (fault.setting == LineSetting::Rate) {
    refused.baud = line.baud;
    refused.baudReadBack = fault.rateReadBack;
  }
  return refused;
}

OpenResult OpenDevicePort(const std::string& path, const LineSettings& line) {
  return OpenUpdatePort(path, line, CommCalls::System());
}

Win32Port::Win32Port(HANDLE handle, HANDLE cancelEvent, HANDLE readEvent, HANDLE writeEvent,
                     std::string path)
    : handle_(handle),
      cancelEvent_(cancelEvent),
      readEvent_(readEvent),
      writeEvent_(writeEvent),
      path_(std::move(path)) {}

Win32Port::~Win32Port() {
  if (!wedged_) ::CloseHandle(handle_);
  ::CloseHandle(cancelEvent_);
  ::CloseHandle(readEvent_);
  ::CloseHandle(writeEvent_);
}

CommCalls CommCalls::System() {
  CommCalls c;
  c.setupComm = [](HANDLE h, DWORD in, DWORD out) { return ErrorOf(::SetupComm(h, in, out)); };
  c.getState = [](HANDLE h, DCB& dcb) { return ErrorOf(::GetCommState(h, &dcb)); };
  c.setState = [](HANDLE h, const DCB& dcb) {
    DCB copy = dcb;
    return ErrorOf(::SetCommState(h, &copy));
  };
  c.getTimeouts = [](HANDLE h, COMMTIMEOUTS& t) { return ErrorOf(::GetCommTimeouts(h, &t)); };
  c.setTimeouts = [](HANDLE h, const COMMTIMEOUTS& t) {
    COMMTIMEOUTS copy = t;
    return ErrorOf(::SetCommTimeouts(h, &copy));
  };
  c.modemStatus = [](HANDLE h, DWORD& lines) { return ErrorOf(::GetCommModemStatus(h, &lines)); };
  return c;
}

// Every setting call's result is looked at, and what the driver holds
// afterwards is read back: a port that does not take the update's line is
// not used. Only the settling of the receive side at the end is not checked:
// it changes no setting, and a purge that failed leaves bytes that the
// protocol reads past.
CommFault Win32Port::Configure(const LineSettings& line, const CommCalls& calls) {
  // The queue sizes are a recommendation that a driver may refuse as
  // unsupported and buffer its own way; only another failure is a fault.
  if (const DWORD e = calls.setupComm(handle_, kDriverQueueBytes, kDriverQueueBytes); e != 0 && !Unsupported(e)) {
    return Refused(LineSetting::Queues, e);
  }

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (const DWORD e = calls.getState(handle_, dcb)) return Refused(LineSetting::CurrentSettings, e);
  const DWORD rateBefore = dcb.BaudRate;
  PutUpdateLine(dcb, line.baud);
  if (line.baud == 0) return Refused(LineSetting::Rate, ERROR_INVALID_PARAMETER);
  if (const DWORD e = calls.setState(handle_, dcb)) {
    // One call sets everything; the same at the rate the port had tells
    // whether it was the rate that the driver refused.
    DCB sameRate = dcb;
    sameRate.BaudRate = rateBefore;
    if (rateBefore != line.baud && calls.setState(handle_, sameRate) == 0) return Refused(LineSetting::Rate, e);
    return Refused(LineSetting::LineForm, e);
  }
  DCB held{};
  held.DCBlength = sizeof held;
  if (const DWORD e = calls.getState(handle_, held)) return Refused(LineSetting::CurrentSettings, e);
  if (held.BaudRate != line.baud) return NotKept(LineSetting::Rate, held.BaudRate);
  if (const LineSetting missing = FirstNotKept(held); missing != LineSetting::None) return NotKept(missing);
  // DTR and RTS read back on where the driver has modem lines to hold them
  // on; Wine's COM port over a pseudo-terminal has none, says so when asked
  // for their state, and reads back on all the same.
  if (held.fDtrControl != DTR_CONTROL_DISABLE || held.fRtsControl != RTS_CONTROL_DISABLE) {
    DWORD lines = 0;
    if (const DWORD e = calls.modemStatus(handle_, lines); e == 0 || !Unsupported(e)) {
      return NotKept(LineSetting::ModemLines);
    }
  }

  // The event mask has no effect here (nothing waits for comm events), so
  // a driver that refuses it changes nothing.
  ::SetCommMask(handle_, EV_RXCHAR);

  COMMTIMEOUTS timeouts{};
  if (const DWORD e = calls.getTimeouts(handle_, timeouts)) return Refused(LineSetting::Timeouts, e);
  timeouts = COMMTIMEOUTS{};  // no read or write time-outs: our own waits bound each call
  if (const DWORD e = calls.setTimeouts(handle_, timeouts)) return Refused(LineSetting::Timeouts, e);
  COMMTIMEOUTS readBack{};
  if (const DWORD e = calls.getTimeouts(handle_, readBack)) return Refused(LineSetting::Timeouts, e);
  if (readBack.ReadIntervalTimeout != 0 || readBack.ReadTotalTimeoutMultiplier != 0 ||
      readBack.ReadTotalTimeoutConstant != 0 || readBack.WriteTotalTimeoutMultiplier != 0 ||
      readBack.WriteTotalTimeoutConstant != 0) {
    return NotKept(LineSetting::Timeouts);
  }

  // A COM port that is not a UART behind the driver (Wine's, over a
  // pseudo-terminal; some virtual ports) reports an empty queue at once, so
  // the line's clock paces as well as cbOutQue.
  const uint32_t pace = line.paceBaud != 0 ? line.paceBaud : line.baud;
  PaceWrites(LinePacer(
      pace, [this] { return OutputQueued(); }, [this](Deadline until) { return SleepUnlessCancelled(until); },
      &Clock::now));

  // Empty and settle the receive side: purge, flush, look, purge, flush.
  ::PurgeComm(handle_, PURGE_RXCLEAR);
  ::FlushFileBuffers(handle_);
  DWORD errors = 0;
  COMSTAT stat{};
  ::ClearCommError(handle_, &errors, &stat);
  ::PurgeComm(handle_, PURGE_RXCLEAR);
  ::FlushFileBuffers(handle_);
  return {};
}

bool Win32Port::QueueCounts(COMSTAT& stat) {
  DWORD errors = 0;
  stat = COMSTAT{};
  return ::ClearCommError(handle_, &errors, &stat) != 0;
}

bool Win32Port::BytesWaiting(uint32_t& count) {
  COMSTAT stat{};
  const bool ok = QueueCounts(stat);
  count = ok ? stat.cbInQue + (held_ ? 1 : 0) : 0;
  return ok;
}

bool Win32Port::BytesQueuedForSending(uint32_t& count) {
  COMSTAT stat{};
  const bool ok = QueueCounts(stat);
  count = ok ? stat.cbOutQue : 0;
  return ok;
}

std::optional<size_t> Win32Port::OutputQueued() {
  uint32_t queued = 0;
  if (!BytesQueuedForSending(queued)) return std::nullopt;
  return queued;
}

void Win32Port::PurgeInput() {
  held_ = false;
  ::PurgeComm(handle_, PURGE_RXCLEAR);
}

void Win32Port::WakeForCancel() { ::SetEvent(cancelEvent_); }

Win32Port::Request* Win32Port::Prepare(std::unique_ptr<Request>& request, HANDLE event) {
  if (wedged_) return nullptr;
  if (!request) request = std::make_unique<Request>();
  request->ov = OVERLAPPED{};
  request->ov.hEvent = event;
  ::ResetEvent(event);
  return request.get();
}

IoStatus Win32Port::Finish(std::unique_ptr<Request>& request, Deadline deadline, DWORD& done, int& error) {
  OVERLAPPED& ov = request->ov;
  HANDLE waits[2] = {ov.hEvent, cancelEvent_};
  IoStatus status = IoStatus::TimedOut;
  bool completed = false;
  for (;;) {
    const DWORD left = MillisecondsLeft(deadline);
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, left);
    if (w == WAIT_OBJECT_0) {
      completed = true;
      break;
    }
    if (w == WAIT_OBJECT_0 + 1) {
      status = IoStatus::Cancelled;
      break;
    }
    if (w != WAIT_TIMEOUT) {
      error = static_cast<int>(::GetLastError());
      status = IoStatus::Failed;
      break;
    }
    if (left == 0) break;  // the deadline has passed
  }
  if (!completed) {
    // The request may finish on its own meanwhile; either way, wait until the
    // driver has let go of the buffer and the OVERLAPPED before returning,
    // but not for ever.
    ::CancelIoEx(handle_, &ov);
    if (::WaitForSingleObject(ov.hEvent, static_cast<DWORD>(kCancelCompletionBound.count())) != WAIT_OBJECT_0) {
      wedged_ = true;
      (void)request.release();  // the driver's now
      error = static_cast<int>(kCancelNeverCompleted);
      return IoStatus::Failed;
    }
  }
  if (::GetOverlappedResult(handle_, &ov, &done, FALSE)) return completed ? IoStatus::Ok : status;
  const DWORD err = ::GetLastError();
  if (!completed && err == ERROR_OPERATION_ABORTED) return status;
  error = static_cast<int>(err);
  return IoStatus::Failed;
}

IoStatus Win32Port::ReadSome(uint8_t* buffer, DWORD count, Deadline deadline, DWORD& done, int& error) {
  done = 0;
  Request* request = Prepare(readRequest_, readEvent_);
  if (!request) {
    error = static_cast<int>(kCancelNeverCompleted);
    return IoStatus::Failed;
  }
  count = std::min<DWORD>(count, kRequestBytes);
  IoStatus status = IoStatus::Ok;
  if (::ReadFile(handle_, request->bytes, count, nullptr, &request->ov)) {
    // Complete already: the result is there without a wait.
    status = ::GetOverlappedResult(handle_, &request->ov, &done, FALSE) ? IoStatus::Ok : IoStatus::Failed;
  } else if (const DWORD err = ::GetLastError(); err != ERROR_IO_PENDING) {
    error = static_cast<int>(err);
    return IoStatus::Failed;
  } else {
    status = Finish(readRequest_, deadline, done, error);
  }
  if (wedged_) return IoStatus::Failed;
  std::copy(request->bytes, request->bytes + std::min(done, count), buffer);
  return status;
}

// Reads only what is already waiting, or a single byte when nothing is. A
// request that is cancelled or runs out of time then never has bytes in it
// that the driver took from its queue but did not report back.
IoResult Win32Port::ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) {
  IoResult r;
  if (held_ && count > 0) {
    buffer[r.count++] = heldByte_;
    held_ = false;
  }
  while (r.count < count) {
    uint32_t waiting = 0;
    if (!BytesWaiting(waiting)) {
      r.status = IoStatus::Failed;
      r.error = static_cast<int>(::GetLastError());
      return r;
    }
    const size_t left = count - r.count;
    const DWORD want = static_cast<DWORD>(std::clamp<size_t>(waiting, 1, std::min<size_t>(left, kRequestBytes)));
    DWORD got = 0;
    r.status = ReadSome(buffer + r.count, want, deadline, got, r.error);
    r.count += got;
    if (r.status != IoStatus::Ok) return r;
    if (cancelled()) {
      r.status = r.count == count ? IoStatus::Ok : IoStatus::Cancelled;
      return r;
    }
  }
  r.status = IoStatus::Ok;
  return r;
}

// A pending one-byte read is the one wait that wakes on arrival everywhere,
// Wine over a pseudo-terminal included (WaitCommEvent is not there).
IoStatus Win32Port::WaitForInputBefore(Deadline deadline) {
  uint32_t waiting = 0;
  if (!BytesWaiting(waiting)) return IoStatus::Failed;
  if (waiting > 0) return IoStatus::Ok;
  DWORD got = 0;
  int error = 0;
  const IoStatus status = ReadSome(&heldByte_, 1, deadline, got, error);
  if (got == 1) {
    held_ = true;
    return IoStatus::Ok;
  }
  return status == IoStatus::Ok ? IoStatus::TimedOut : status;
}

IoResult Win32Port::HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) {
  IoResult r;
  while (r.count < count) {
    Request* request = Prepare(writeRequest_, writeEvent_);
    if (!request) {
      r.status = IoStatus::Failed;
      r.error = static_cast<int>(kCancelNeverCompleted);
      return r;
    }
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - r.count, kRequestBytes));
    std::copy(buffer + r.count, buffer + r.count + want, request->bytes);
    DWORD put = 0;
    if (::WriteFile(handle_, request->bytes, want, nullptr, &request->ov)) {
      r.status = ::GetOverlappedResult(handle_, &request->ov, &put, FALSE) ? IoStatus::Ok : IoStatus::Failed;
      if (r.status == IoStatus::Failed) r.error = static_cast<int>(::GetLastError());
    } else if (const DWORD err = ::GetLastError(); err == ERROR_IO_PENDING) {
      r.status = Finish(writeRequest_, deadline, put, r.error);
    } else {
      r.status = IoStatus::Failed;
      r.error = static_cast<int>(err);
    }
    r.count += put;
    if (r.status != IoStatus::Ok) return r;
  }
  r.status = IoStatus::Ok;
  return r;
}

bool Win32Port::SleepUnlessCancelled(Deadline until) {
  for (;;) {
    if (cancelled()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const DWORD wait = static_cast<DWORD>(std::min<long long>(ms, 1000));
    if (::WaitForSingleObject(cancelEvent_, wait) == WAIT_OBJECT_0) return false;
  }
}

}  // namespace ravik::serial
