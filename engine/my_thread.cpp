#include "engine/my_thread.h"

#include <algorithm>

#include "serial/line_pacer.h"

namespace ravik {

using namespace protocol;

// The port lets a write run ahead of the line by one chunk, no more: what a
// device must buffer after its XOFF is counted in chunks.
static_assert(kChunkSize == serial::kPaceAheadBytes);

using std::chrono::milliseconds;

TMyThread::TMyThread(bool CreateSuspended, UpdateFields& form, Dispatcher& dispatcher,
                     ProgressHandler showProgress)
    : WorkerThread(CreateSuspended, dispatcher), form_(form), showProgress_(std::move(showProgress)) {}

void TMyThread::SetStatusIfOk(int32_t code) {
  int32_t expected = StatusOk;
  form_.UpdateStatus.compare_exchange_strong(expected, code);
}

void TMyThread::Emit(WireEvent event) {
  if (!OnWire) return;
  event.at = Now();
  OnWire(event);
}

void TMyThread::EnterPhase(UpdatePhase phase) {
  phase_ = phase;
  WireEvent e;
  e.kind = WireEvent::Kind::Phase;
  e.phase = phase;
  Emit(e);
}

uint32_t TMyThread::BytesAvailable() {
  uint32_t count = 0;
  if (!port_ || !port_->BytesWaiting(count)) {
    SetStatus(StatusPortStateFailed);
    count = 0;
  }
  if (count == 0) ++IdlePolls;
  CheckLimits();
  return count;
}

TMyThread::Clock::duration TMyThread::SilenceAllowed() const {
  return Connected ? Clock::duration(SilenceLimit) : Clock::duration(AnswerLimit);
}

// Both limits are recorded once: a stop recorded after one is not
// overwritten by the next look at the clock.
void TMyThread::CheckLimits() {
  if (timedOut_) return;
  if (trace_.IdleWaited >= SilenceAllowed() || Now() - lastProgress_ >= NoProgressBound) {
    timedOut_ = true;
    SetStatus(StatusTimeout);
  }
}

bool TMyThread::HeaderDue() const {
  return trace_.HeadersWritten == 0 || Now() - lastHeader_ >= kHeaderRepeat;
}

TMyThread::Clock::duration TMyThread::WaitSlice(bool headerDue) const {
  const auto now = Now();
  Clock::duration slice = kWaitSlice;
  slice = std::min(slice, SilenceAllowed() - trace_.IdleWaited);
  slice = std::min(slice, lastProgress_ + NoProgressBound - now);
  if (headerDue) slice = std::min(slice, lastHeader_ + kHeaderRepeat - now);
  return slice;
}

void TMyThread::WaitForBytes(Clock::duration bound) {
  if (bound <= Clock::duration::zero() || !port_) {
    CheckLimits();
    return;
  }
  const auto start = Now();
  const serial::IoStatus r = port_->WaitForInput(std::chrono::ceil<milliseconds>(bound));
  trace_.IdleWaited += Now() - start;
  // A hang-up or a broken port; a stop has recorded its own code.
  if (r == serial::IoStatus::Failed) SetStatus(StatusPortStateFailed);
  CheckLimits();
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

UpdateProgress TMyThread::Progress() const {
  UpdateProgress p;
  p.percent = ProgressPercent;
  p.bytesSent = trace_.SentCount;
  p.deviceAnswered = Connected != 0;
  p.phase = phase_;
  p.finished = Finished != 0;
  return p;
}

void TMyThread::ShowProgress() {
  if (showProgress_) showProgress_(*this);
}

// Progress by passes as well as by time: with waits that block, 500 passes
// can take seconds, and without waits they can come a few microseconds apart.
void TMyThread::EndOfPass() {
  ++PassCount;
  const auto since = Now() - lastReport_;
  if ((PassCount >= kPassesPerReport && since >= kReportMinGap) || since >= kReportPeriod) {
    PassCount = 0;
    Synchronize([this] { ShowProgress(); });
    lastReport_ = Now();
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
  timedOut_ = false;
  paused_ = false;
  tailCount_ = 0;
  MadeProgress();
  lastReport_ = Now();

  if (size > kMaxImageLength) {
    // Its length cannot be announced; the device could never confirm it.
    SetStatusIfOk(StatusLengthMismatch);
  } else {
    Transfer(data, size);
  }
  FinishAndReport(size);
}

void TMyThread::Transfer(const uint8_t* data, uint32_t size) {
  uint8_t header[kHeaderSize];
  EncodeHeader(size, header);

  // Stream the image: wait for the device's XON, then one send step after
  // every wait, and in every pass that needs none.
  EnterPhase(UpdatePhase::AwaitingAnswer);
  bool waitingForGo = true;
  while (trace_.SentCount != size && Status() == StatusOk) {
    while (waitingForGo && Status() == StatusOk) {
      waitingForGo = !AwaitGoPass(header);
      if (Terminated()) break;
      EndOfPass();
    }
    if (SendStep(data, size)) waitingForGo = true;
    if (Terminated()) break;
    EndOfPass();
  }

  if (trace_.SentCount != size || Status() != StatusOk) return;
  AnswerEndXons();
  Settle();
  ReadReport();
}

// One wait pass. True when the device's XON ends the wait.
bool TMyThread::AwaitGoPass(const uint8_t (&header)[kHeaderSize]) {
  if (BytesAvailable() > 0) {
    uint8_t byte = 0;
    ReadPort(&byte, 1);
    Emit({.kind = WireEvent::Kind::ByteRead, .byte = byte});
    if (byte == kXoff) {
      trace_.WaitPauseSeen = true;
      byte = 0;
      ReadPort(&byte, 1);  // no poll: this one waits for the byte
      Emit({.kind = WireEvent::Kind::ByteRead, .byte = byte});
    }
    if (byte == kXon) {
      const bool first = !Connected;
      Connected = 1;
      IdlePolls = 0;
      trace_.IdleWaited = {};
      MadeProgress();
      if (first) EnterPhase(UpdatePhase::Streaming);
      if (paused_) {
        paused_ = false;
        WireEvent e{.kind = WireEvent::Kind::PauseEnd, .offset = trace_.SentCount};
        e.waited = Now() - pauseBegan_;
        Emit(e);
      }
      return true;
    }
    return false;
  }
  // The header goes out until some wait has seen the device's XOFF.
  if (!trace_.WaitPauseSeen && HeaderDue()) {
    WritePort(header, kHeaderSize);
    ++trace_.HeadersWritten;
    lastHeader_ = Now();
    Emit({.kind = WireEvent::Kind::HeaderWritten, .length = form_.FirmwareSize});
    return false;
  }
  WaitForBytes(WaitSlice(!trace_.WaitPauseSeen));
  return false;
}

// One send step: a chunk when nothing from the device is waiting, otherwise
// one byte read. True when that byte was an XOFF.
bool TMyThread::SendStep(const uint8_t* data, uint32_t size) {
  if (BytesAvailable() == 0) {
    const uint32_t chunk = std::min(kChunkSize, size - trace_.SentCount);
    WritePort(data + trace_.SentCount, chunk);
    Emit({.kind = WireEvent::Kind::ChunkWritten, .offset = trace_.SentCount, .length = chunk});
    trace_.SentCount += chunk;  // whatever the write reported
    AdvancePercent();
    MadeProgress();
    return false;
  }
  uint8_t byte = 0;
  ReadPort(&byte, 1);
  Emit({.kind = WireEvent::Kind::ByteRead, .byte = byte});
  if (byte != kXoff) return false;
  ++trace_.PauseCount;
  paused_ = true;
  pauseBegan_ = Now();
  Emit({.kind = WireEvent::Kind::PauseBegin, .offset = trace_.SentCount});
  return true;
}

// Count the device's XONs and answer from the tenth on, one XON per pass.
void TMyThread::AnswerEndXons() {
  EnterPhase(UpdatePhase::EndHandshake);
  const uint8_t xon = kXon;
  uint32_t answered = 0;
  while (Status() == StatusOk && trace_.EndGoCount < kEndXons) {
    uint8_t byte = 0;
    const bool queued = BytesAvailable() > 0;
    if (queued) {
      ReadPort(&byte, 1);
      Emit({.kind = WireEvent::Kind::ByteRead, .byte = byte});
    }
    if (byte == kXon) {
      ++trace_.EndGoCount;
      MadeProgress();
      Emit({.kind = WireEvent::Kind::EndXonCounted, .count = static_cast<uint32_t>(trace_.EndGoCount)});
    } else if (byte == kXoff && trace_.EndGoCount == 0) {
      // A device that pauses right behind its answer to the header may have
      // its XOFF arrive only after a one-chunk image has gone out: it paused
      // all the same.
      ++trace_.PauseCount;
    }
    if (trace_.EndGoCount >= kAnswerFromXon) {
      WritePort(&xon, 1);
      ++answered;
      Emit({.kind = WireEvent::Kind::EndXonAnswered, .count = answered});
    }
    if (!queued) {
      // Nothing came: wait for the device, or (while answering) about as
      // long as the answer takes on the line.
      Clock::duration bound = trace_.EndGoCount >= kAnswerFromXon ? Clock::duration(kEndAnswerPace)
                                                                  : WaitSlice();
      WaitForBytes(std::min(bound, WaitSlice()));
    }
    if (Terminated()) break;
  }
}

// Takes what the device sends until the line has been quiet for a while; the
// last seven bytes are the report. The bytes are read as they come, so the
// wait for more blocks instead of finding the queue ready again and again.
void TMyThread::Settle() {
  const bool reading = Status() == StatusOk;
  if (reading) EnterPhase(UpdatePhase::Settling);
  uint32_t queued = BytesAvailable();
  auto quietSince = Now();
  while (reading && Status() == StatusOk) {
    if (queued > 0) {
      while (queued > 0 && Status() == StatusOk) {
        uint8_t byte = 0;
        ReadPort(&byte, 1);
        if (tailCount_ == kReportSize) {
          std::copy(tail_ + 1, tail_ + kReportSize, tail_);
          --tailCount_;
        }
        tail_[tailCount_++] = byte;
        --queued;
      }
      quietSince = Now();
    } else {
      const auto quietFor = Now() - quietSince;
      if (quietFor >= kSettleQuiet) break;
      // Time in the settle phase is silence like any other.
      WaitForBytes(std::min(Clock::duration(kSettleQuiet) - quietFor, WaitSlice()));
    }
    if (Terminated()) break;
    queued = BytesAvailable();
  }
  if (reading) {
    Emit({.kind = WireEvent::Kind::Settled, .length = tailCount_});
    return;
  }
  // After a fault: what is queued beyond a report's worth is read and dropped.
  while (queued > kReportSize) {
    uint8_t byte = 0;
    ReadPort(&byte, 1);
    --queued;
  }
}

void TMyThread::ReadReport() {
  if (Status() != StatusOk) return;
  EnterPhase(UpdatePhase::ReadingReport);
  uint8_t raw[kReportSize] = {};
  // Fewer than seven came while the line settled: the rest is read with a bound.
  const uint32_t missing = kReportSize - tailCount_;
  std::copy(tail_, tail_ + tailCount_, raw);
  if (missing > 0) ReadPort(raw + tailCount_, missing);
  const Report report = DecodeReport(raw);
  trace_.ReportedLength = report.length;
  trace_.ReportedCrc = report.crc;
  trace_.ReportRead = true;
  Emit({.kind = WireEvent::Kind::ReportBytes, .length = report.length, .crc = report.crc});
}

void TMyThread::FinishAndReport(uint32_t size) {
  if (trace_.SentCount != size) SetStatusIfOk(StatusIncomplete);
  if (trace_.PauseCount == 0) SetStatusIfOk(StatusNoPause);
  if (trace_.SentCount != trace_.ReportedLength) SetStatusIfOk(StatusLengthMismatch);
  if (form_.FirmwareCrc != trace_.ReportedCrc) SetStatusIfOk(StatusCrcMismatch);

  EnterPhase(UpdatePhase::Done);
  Emit({.kind = WireEvent::Kind::Verdict, .status = Status()});

  // All port traffic is over: let the owner's close be the last one.
  port_.reset();
  image_.reset();
  Finished = 1;
  Synchronize([this] { ShowProgress(); });
}

}  // namespace ravik
