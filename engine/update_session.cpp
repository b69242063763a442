#include "engine/update_session.h"

#include <algorithm>

#include "image/firmware_image.h"
#include "serial/line_pacer.h"

namespace ravik {

using namespace protocol;

// The port lets a write run ahead of the line by one chunk, no more: what a
// device must buffer after its XOFF is counted in chunks.
static_assert(kChunkSize == serial::kPaceAheadBytes);

using std::chrono::milliseconds;

int32_t PercentOf(uint32_t sent, uint32_t size) {
  if (size == 0) return 0;
  const uint64_t whole = std::min<uint64_t>(sent, size) * 100u / size;
  return static_cast<int32_t>(whole);
}

UpdateSession::UpdateSession(std::shared_ptr<serial::SerialPort> port, SessionImage image, SessionLimits limits,
                             SessionObserver observer, OutcomeRecord& record, ClockFn now)
    : port_(std::move(port)),
      image_(std::move(image)),
      limits_(limits),
      observer_(std::move(observer)),
      record_(record),
      now_(std::move(now)) {}

// The first cause, with the facts that tell a person what happened.
bool UpdateSession::Fault(int32_t code, TimeLimit limit, Clock::duration bound) {
  if (!record_.Record(code)) return false;
  facts_.endedIn = phase_;
  facts_.limitHit = limit;
  facts_.limit = std::chrono::duration_cast<milliseconds>(bound);
  facts_.inPause = paused_;
  facts_.pausedAt = pausedAt_;
  return true;
}

void UpdateSession::Cancel() {
  // The code first, so that the cancelled port call finds it there. The
  // facts of a cause belong to the session's thread; a stop needs none.
  record_.Record(StatusClosing);
  std::lock_guard lock(portMutex_);
  if (port_) port_->Cancel();
}

UpdateProgress UpdateSession::Progress() const {
  UpdateProgress p;
  p.bytesSent = sent_.load();
  p.percent = percent_.load();
  p.phase = phasePublished_.load();
  p.deviceAnswered = answered_.load();
  return p;
}

void UpdateSession::Publish(bool noteNow) {
  sent_.store(trace_.SentCount);
  percent_.store(PercentOf(trace_.SentCount, image_.size));
  answered_.store(Connected != 0);
  phasePublished_.store(phase_);
  if (!noteNow) return;
  PassCount = 0;
  lastNote_ = Now();
  if (observer_.onProgress) observer_.onProgress();
}

void UpdateSession::Emit(WireEvent event) {
  if (!observer_.onWire) return;
  event.at = Now();
  observer_.onWire(event);
}

void UpdateSession::EnterPhase(UpdatePhase phase) {
  phase_ = phase;
  Publish(phase != UpdatePhase::Done);
  WireEvent e;
  e.kind = WireEvent::Kind::Phase;
  e.phase = phase;
  Emit(e);
}

// A byte from the device while the image goes out: how far it had got, and
// the longest stretch it took without a word so far.
void UpdateSession::HeardDevice() {
  longestPaced_ = std::max(longestPaced_, trace_.SentCount - heardAt_);
  heardAt_ = trace_.SentCount;
}

uint32_t UpdateSession::BytesAvailable() {
  uint32_t count = 0;
  if (!port_ || !port_->BytesWaiting(count)) {
    Fault(StatusPortStateFailed);
    count = 0;
  }
  if (count == 0) ++IdlePolls;
  CheckLimits();
  return count;
}

UpdateSession::Clock::duration UpdateSession::SilenceAllowed() const {
  return Connected ? Clock::duration(limits_.SilenceLimit) : Clock::duration(limits_.AnswerLimit);
}

void UpdateSession::CheckLimits() {
  if (Status() != StatusOk) return;
  if (trace_.IdleWaited >= SilenceAllowed()) {
    Fault(StatusTimeout, Connected ? TimeLimit::Silence : TimeLimit::Answer, SilenceAllowed());
  } else if (Now() - lastProgress_ >= limits_.NoProgressBound) {
    Fault(StatusTimeout, TimeLimit::NoProgress, limits_.NoProgressBound);
  }
}

bool UpdateSession::HeaderDue() const {
  return trace_.HeadersWritten == 0 || Now() - lastHeader_ >= kHeaderRepeat;
}

UpdateSession::Clock::duration UpdateSession::WaitSlice(bool headerDue) const {
  const auto now = Now();
  Clock::duration slice = kWaitSlice;
  slice = std::min(slice, SilenceAllowed() - trace_.IdleWaited);
  slice = std::min(slice, lastProgress_ + limits_.NoProgressBound - now);
  slice = std::min(slice, lastNote_ + kNotePeriod - now);
  if (headerDue) slice = std::min(slice, lastHeader_ + kHeaderRepeat - now);
  return slice;
}

void UpdateSession::WaitForBytes(Clock::duration bound) {
  if (bound > Clock::duration::zero() && port_) {
    const auto start = Now();
    const serial::IoStatus r = port_->WaitForInput(std::chrono::ceil<milliseconds>(bound));
    trace_.IdleWaited += Now() - start;
    // A hang-up or a broken port; a stop has recorded its own code.
    if (r == serial::IoStatus::Failed) Fault(StatusPortStateFailed);
  }
  CheckLimits();
  // A front end hears of a long wait at its own pace, in every phase.
  if (Now() - lastNote_ >= kNotePeriod) Publish(true);
}

// Once the outcome holds a cause nothing more goes out: the device is told
// nothing after the verdict, and every count is what the port took.
uint32_t UpdateSession::WritePort(const uint8_t* buffer, uint32_t count) {
  if (Status() != StatusOk) return 0;
  if (!port_) {
    Fault(StatusWriteFailed);
    return 0;
  }
  const serial::IoResult r = port_->WriteAll(buffer, count, limits_.WriteWaitBound);
  switch (r.status) {
    case serial::IoStatus::Ok:
    case serial::IoStatus::Cancelled:  // a stop; it has recorded its own code
      break;
    case serial::IoStatus::TimedOut:
    case serial::IoStatus::Failed:
      Fault(StatusWriteFailed);
      break;
  }
  return static_cast<uint32_t>(r.count);
}

uint32_t UpdateSession::ReadPort(uint8_t* buffer, uint32_t count) {
  if (!port_) {
    Fault(StatusReadEmpty);
    return 0;
  }
  const serial::IoResult r = port_->ReadExact(buffer, count, limits_.ReadWaitBound);
  switch (r.status) {
    case serial::IoStatus::Ok:
    case serial::IoStatus::Cancelled:
      break;
    case serial::IoStatus::TimedOut:  // the device stopped answering
      Fault(StatusTimeout, TimeLimit::Read, limits_.ReadWaitBound);
      break;
    case serial::IoStatus::Failed:
      // A failed read that delivered no byte is the empty read.
      Fault(r.count == 0 ? StatusReadEmpty : StatusReadFailed);
      break;
  }
  return static_cast<uint32_t>(r.count);
}

// Progress by passes as well as by time: with waits that block, 500 passes
// can take seconds, and without waits they can come a few microseconds apart.
void UpdateSession::EndOfPass() {
  ++PassCount;
  const auto since = Now() - lastNote_;
  Publish((PassCount >= kNotePasses && since >= kNoteMinGap) || since >= kNotePeriod);
}

UnitOutcome UpdateSession::Run() {
  const auto startedAt = Now();
  MadeProgress();
  lastNote_ = startedAt;

  if (image_.size > kMaxImageLength) {
    // Its length cannot be announced; the device could never confirm it.
    Fault(StatusLengthMismatch);
  } else {
    Transfer();
  }
  FinalChecks();

  EnterPhase(UpdatePhase::Done);
  const int32_t status = record_.Decide();
  Emit({.kind = WireEvent::Kind::Verdict, .status = status});
  // A connection that stopped carrying data took bytes it never delivered:
  // the count is what reached the other end.
  const serial::PortEndState portEnd = port_ ? port_->EndState() : serial::PortEndState{};
  if (portEnd.stalled) {
    trace_.SentCount -= static_cast<uint32_t>(std::min<size_t>(trace_.SentCount, portEnd.undelivered));
  }
  {
    // All port traffic is over: let the owner's close be the last one.
    std::lock_guard lock(portMutex_);
    port_.reset();
  }

  UnitOutcome o = facts_;
  o.status = status;
  o.imageSize = image_.size;
  o.imageCrc = image_.crc;
  o.sentCount = trace_.SentCount;
  o.reportRead = trace_.ReportRead;
  o.reportedLength = trace_.ReportedLength;
  o.reportedCrc = trace_.ReportedCrc;
  o.pauseCount = trace_.PauseCount;
  o.deviceAnswered = Connected != 0;
  o.connectionStalled = portEnd.stalled;
  o.lastHeardAt = heardAt_;
  o.longestPaced = longestPaced_;
  o.endXons = trace_.EndGoCount;
  o.took = Now() - startedAt;
  o.trace = trace_;
  return o;
}

void UpdateSession::Transfer() {
  uint8_t header[kHeaderSize];
  EncodeHeader(image_.size, header);

  // Stream the image: wait for the device's XON, then one send step after
  // every wait, and in every pass that needs none.
  EnterPhase(UpdatePhase::AwaitingAnswer);
  bool waitingForGo = true;
  while (trace_.SentCount != image_.size && Status() == StatusOk) {
    while (waitingForGo && Status() == StatusOk) {
      waitingForGo = !AwaitGoPass(header);
      if (Terminated()) break;
      EndOfPass();
    }
    if (SendStep()) waitingForGo = true;
    if (Terminated()) break;
    EndOfPass();
  }

  if (trace_.SentCount != image_.size || Status() != StatusOk) return;
  AnswerEndXons();
  Settle();
  ReadReport();
}

// One wait pass. True when the device's XON ends the wait.
bool UpdateSession::AwaitGoPass(const uint8_t (&header)[kHeaderSize]) {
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
    if (Connected) HeardDevice();
    if (byte == kXon) {
      const bool first = !Connected;
      Connected = 1;
      IdlePolls = 0;
      trace_.IdleWaited = {};
      MadeProgress();
      if (first) {
        heardAt_ = trace_.SentCount;
        EnterPhase(UpdatePhase::Streaming);
      }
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
  if (!trace_.WaitPauseSeen && HeaderDue() && Status() == StatusOk) {
    WritePort(header, kHeaderSize);
    ++trace_.HeadersWritten;
    lastHeader_ = Now();
    Emit({.kind = WireEvent::Kind::HeaderWritten, .length = image_.size});
    return false;
  }
  WaitForBytes(WaitSlice(!trace_.WaitPauseSeen));
  return false;
}

// One send step: a chunk when nothing from the device is waiting, otherwise
// one byte read. True when that byte was an XOFF. After a verdict (a limit
// or a stop noticed in the wait before it) it sends nothing.
bool UpdateSession::SendStep() {
  if (BytesAvailable() == 0) {
    if (Status() != StatusOk) return false;
    const uint32_t chunk = std::min(kChunkSize, image_.size - trace_.SentCount);
    const uint32_t offset = trace_.SentCount;
    const uint32_t taken = WritePort(image_.data->data() + offset, chunk);
    Emit({.kind = WireEvent::Kind::ChunkWritten, .offset = offset, .length = taken});
    trace_.SentCount += taken;
    MadeProgress();
    // The last byte gone out is worth a note of its own: the front end shows 100.
    Publish(trace_.SentCount == image_.size);
    return false;
  }
  uint8_t byte = 0;
  ReadPort(&byte, 1);
  Emit({.kind = WireEvent::Kind::ByteRead, .byte = byte});
  HeardDevice();
  if (byte != kXoff) return false;
  ++trace_.PauseCount;
  paused_ = true;
  pausedAt_ = trace_.SentCount;
  pauseBegan_ = Now();
  Emit({.kind = WireEvent::Kind::PauseBegin, .offset = trace_.SentCount});
  return true;
}

// Count the device's XONs and answer from the tenth on, one XON per pass.
void UpdateSession::AnswerEndXons() {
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
    if (trace_.EndGoCount >= kAnswerFromXon && WritePort(&xon, 1) == 1) {
      ++answered;
      Emit({.kind = WireEvent::Kind::EndXonAnswered, .count = answered});
    }
    if (!queued) {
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
void UpdateSession::Settle() {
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
  facts_.reportBytes = tailCount_;
  if (reading) {
    Emit({.kind = WireEvent::Kind::Settled, .length = tailCount_});
    return;
  }
  // After a fault: what is queued beyond a report's worth is read and
  // dropped; the first cause stays whatever these reads meet.
  while (queued > kReportSize) {
    uint8_t byte = 0;
    ReadPort(&byte, 1);
    --queued;
  }
}

void UpdateSession::ReadReport() {
  if (Status() != StatusOk) return;
  EnterPhase(UpdatePhase::ReadingReport);
  uint8_t raw[kReportSize] = {};
  // Fewer than seven came while the line settled: the rest is read with a bound.
  const uint32_t missing = kReportSize - tailCount_;
  std::copy(tail_, tail_ + tailCount_, raw);
  uint32_t got = tailCount_;
  if (missing > 0) got += ReadPort(raw + tailCount_, missing);
  facts_.reportBytes = got;
  if (got < kReportSize) return;  // a short report is no report
  const Report report = DecodeReport(raw);
  trace_.ReportedLength = report.length;
  trace_.ReportedCrc = report.crc;
  trace_.ReportRead = true;
  Emit({.kind = WireEvent::Kind::ReportBytes, .length = report.length, .crc = report.crc});
}

// Made in this order; the first that fails is the cause unless one is
// recorded already.
void UpdateSession::FinalChecks() {
  if (trace_.SentCount != image_.size) Fault(StatusIncomplete);
  if (trace_.PauseCount == 0) Fault(StatusNoPause);
  if (trace_.SentCount != trace_.ReportedLength) Fault(StatusLengthMismatch);
  if (image_.crc != trace_.ReportedCrc) Fault(StatusCrcMismatch);
}

}  // namespace ravik
