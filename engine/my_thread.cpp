#include "engine/my_thread.h"

#include <algorithm>

namespace ravik {

using namespace protocol;

TMyThread::TMyThread(bool CreateSuspended, UpdateFields& form, Dispatcher& dispatcher,
                     ProgressHandler showProgress)
    : WorkerThread(CreateSuspended, dispatcher), form_(form), showProgress_(std::move(showProgress)) {}

void TMyThread::SetStatusIfOk(int32_t code) {
  int32_t expected = StatusOk;
  form_.UpdateStatus.compare_exchange_strong(expected, code);
}

uint32_t TMyThread::BytesAvailable() {
  uint32_t count = 0;
  if (!port_ || !port_->BytesWaiting(count)) {
    SetStatus(StatusPortStateFailed);
    count = 0;
  }
  if (count == 0) ++IdlePolls;
  // Equality on every poll: the count only ever rises by one or drops to 0.
  if (IdlePolls == kIdleLimitConnected && Connected) SetStatus(StatusTimeout);
  if (IdlePolls == kIdleLimitSilent && !Connected) SetStatus(StatusTimeout);
  // Recorded once: a stop recorded after it is not overwritten on the next poll.
  if (!noProgressTimedOut_ && std::chrono::steady_clock::now() - lastProgress_ >= NoProgressBound) {
    noProgressTimedOut_ = true;
    SetStatus(StatusTimeout);
  }
  return count;
}

uint32_t TMyThread::WritePort(const uint8_t* buffer, uint32_t count) {
  if (!port_) {
    SetStatus(StatusWriteFailed);
    return 0;
  }
  const serial::IoResult r = port_->WriteAll(buffer, count, WriteWaitBound);
  switch (r.status) {
    case serial::IoStatus::Ok:
    case serial::IoStatus::Cancelled:  // a stop; it has recorded its own code
      break;
    case serial::IoStatus::TimedOut:
    case serial::IoStatus::Failed:
      SetStatus(StatusWriteFailed);
      break;
  }
  return static_cast<uint32_t>(r.count);
}

uint32_t TMyThread::ReadPort(uint8_t* buffer, uint32_t count) {
  if (!port_) {
    SetStatus(StatusReadEmpty);
    return 0;
  }
  const serial::IoResult r = port_->ReadExact(buffer, count, ReadWaitBound);
  switch (r.status) {
    case serial::IoStatus::Ok:
    case serial::IoStatus::Cancelled:
      break;
    case serial::IoStatus::TimedOut:  // the device stopped answering
      SetStatus(StatusTimeout);
      break;
    case serial::IoStatus::Failed:
      SetStatus(StatusReadFailed);
      if (r.count == 0) SetStatus(StatusReadEmpty);
      break;
  }
  return static_cast<uint32_t>(r.count);
}

void TMyThread::ShowProgress() {
  if (showProgress_) showProgress_(*this);
}

void TMyThread::EndOfPass() {
  if (++PassCount >= kPassesPerReport) {
    PassCount = 0;
    Synchronize([this] { ShowProgress(); });
  }
}

void TMyThread::AdvancePercent() {
  // At most one step per chunk, however many steps the chunk spans.
  if (trace_.SentCount >= NextPercentAt) {
    ++ProgressPercent;
    NextPercentAt += PercentStep;
  }
}

// The port is taken on the owner's thread: a close of the window may empty
// PortHandle at any moment once the worker runs. The image is held too, so
// that it outlives the update whatever the owner does with its fields.
void TMyThread::Starting() {
  port_ = form_.PortHandle;
  image_ = form_.FirmwareData;
}

void TMyThread::Execute() {
  SetFreeOnTerminate(true);
  const uint8_t* data = image_ ? image_->data() : nullptr;
  const uint32_t size = form_.FirmwareSize;

  IdlePolls = 0;
  ProgressPercent = 0;
  Connected = 0;
  Finished = 0;
  trace_ = Trace{};
  PassCount = 0;
  PercentStep = size / 100;
  NextPercentAt = PercentStep;
  noProgressTimedOut_ = false;
  MadeProgress();

  if (size > kMaxImageLength) {
    // Its length cannot be announced; the device could never confirm it.
    SetStatusIfOk(StatusLengthMismatch);
  } else {
    Transfer(data, size);
  }
  FinishAndReport(size);
}

void TMyThread::Transfer(const uint8_t* data, uint32_t size) {
  bool waitingForGo = true;
  uint8_t header[kHeaderSize];
  EncodeHeader(size, header);

  while (trace_.SentCount != size && Status() == StatusOk) {
    // Wait for the device's XON.
    while (waitingForGo && Status() == StatusOk) {
      if (BytesAvailable() > 0) {
        uint8_t byte = 0;
        ReadPort(&byte, 1);
        if (byte == kXoff) {
          trace_.WaitPauseSeen = true;
          byte = 0;
          ReadPort(&byte, 1);  // no poll: this one waits for the byte
        }
        if (byte == kXon) {
          waitingForGo = false;
          Connected = 1;
          IdlePolls = 0;
          MadeProgress();
        }
      } else if (!trace_.WaitPauseSeen && PassCount == 0) {
        WritePort(header, kHeaderSize);
        ++trace_.HeadersWritten;
      }
      if (Terminated()) break;
      EndOfPass();
    }

    // One send step after every wait, and in every pass that needs none.
    if (BytesAvailable() == 0) {
      const uint32_t chunk = std::min(kChunkSize, size - trace_.SentCount);
      WritePort(data + trace_.SentCount, chunk);
      trace_.SentCount += chunk;  // whatever the write reported
      AdvancePercent();
      MadeProgress();
    } else {
      uint8_t byte = 0;
      ReadPort(&byte, 1);
      if (byte == kXoff) {
        waitingForGo = true;
        ++trace_.PauseCount;
      }
    }
    if (Terminated()) break;
    EndOfPass();
  }

  if (trace_.SentCount != size || Status() != StatusOk) return;

  // End handshake: count the device's XONs and answer from the tenth on.
  const uint8_t xon = kXon;
  while (Status() == StatusOk && trace_.EndGoCount < kEndXons) {
    uint8_t byte = 0;
    if (BytesAvailable() > 0) ReadPort(&byte, 1);
    if (byte == kXon) {
      ++trace_.EndGoCount;
      MadeProgress();
    }
    if (trace_.EndGoCount >= kAnswerFromXon) WritePort(&xon, 1);
    if (Terminated()) break;
  }

  // Settle: wait until the queue count stays the same for a long run of polls.
  uint32_t snapshot = BytesAvailable();
  int32_t stable = 0;
  while (stable < kSettlePolls && Status() == StatusOk) {
    if (BytesAvailable() == snapshot) {
      ++stable;
    } else {
      stable = 0;
      snapshot = BytesAvailable();
    }
    if (Terminated()) break;
  }

  // The report is the last seven bytes; drop whatever came before it.
  while (snapshot > kReportSize) {
    uint8_t byte = 0;
    ReadPort(&byte, 1);
    --snapshot;
  }

  if (Status() == StatusOk) {
    uint8_t raw[kReportSize] = {};
    ReadPort(raw, kReportSize);
    const Report report = DecodeReport(raw);
    trace_.ReportedLength = report.length;
    trace_.ReportedCrc = report.crc;
    trace_.ReportRead = true;
  }
}

void TMyThread::FinishAndReport(uint32_t size) {
  if (trace_.SentCount != size) SetStatusIfOk(StatusIncomplete);
  if (trace_.PauseCount == 0) SetStatusIfOk(StatusNoPause);
  if (trace_.SentCount != trace_.ReportedLength) SetStatusIfOk(StatusLengthMismatch);
  if (form_.FirmwareCrc != trace_.ReportedCrc) SetStatusIfOk(StatusCrcMismatch);

  // All port traffic is over: let the owner's close be the last one.
  port_.reset();
  image_.reset();
  Finished = 1;
  Synchronize([this] { ShowProgress(); });
}

}  // namespace ravik
