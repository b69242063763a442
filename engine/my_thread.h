#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/protocol.h"
#include "engine/update_fields.h"
#include "engine/update_progress.h"
#include "engine/wire_trace.h"
#include "engine/worker_thread.h"

namespace ravik {

// The worker that carries out one update: it streams the image held in the
// fields to the device on PortHandle, leaves exactly one outcome code in
// UpdateStatus, and reports progress to the main thread.
class TMyThread : public WorkerThread {
 public:
  // Runs on the main thread, inside Synchronize, while the worker waits: every
  // 500 passes and once more at the end, with Finished set.
  using ProgressHandler = std::function<void(TMyThread&)>;

  TMyThread(bool CreateSuspended, UpdateFields& form, Dispatcher& dispatcher,
            ProgressHandler showProgress);

  // Worker fields. Read them only from the progress handler.
  int32_t IdlePolls = 0;        // polls that found the receive queue empty
  int32_t ProgressPercent = 0;
  int32_t Connected = 0;        // a wait has read the device's XON
  int32_t Finished = 0;         // the outcome is in UpdateStatus

  // What the protocol did, for those who want to look (from the handler).
  using Trace = UpdateTrace;
  const Trace& trace() const { return trace_; }
  // Where the update stands, for a front end (from the handler).
  UpdateProgress Progress() const;

  // Bounds of the two reads that wait without a poll, and of every write.
  std::chrono::milliseconds ReadWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds WriteWaitBound = protocol::kWriteTimeout;
  std::chrono::milliseconds NoProgressBound = protocol::kNoProgressTimeout;
  // Waiting on an empty receive queue: after the device's first XON, and before it.
  std::chrono::milliseconds SilenceLimit = protocol::kSilenceLimit;
  std::chrono::milliseconds AnswerLimit = protocol::kAnswerLimit;
  // Sees every step on the wire, on this thread; empty for no trace.
  WireTraceSink OnWire;
  // The worker's clock. Tests whose device is played by the port itself give
  // it the port's clock, so that time passes only while the worker waits.
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  // The worker's port operations; each records its own fault code.
  uint32_t BytesAvailable();
  uint32_t WritePort(const uint8_t* buffer, uint32_t count);
  uint32_t ReadPort(uint8_t* buffer, uint32_t count);
  // Blocks until a byte arrives, a stop, or `bound` passes; the time counts
  // as silence. A port that hangs up meanwhile records StatusPortStateFailed.
  void WaitForBytes(Clock::duration bound);

  void ShowProgress();

 protected:
  void Execute() override;
  void Starting() override;

 private:
  int32_t Status() const { return form_.UpdateStatus.load(); }
  void SetStatus(int32_t code) { form_.UpdateStatus.store(code); }
  // A final check writes its code only while nothing else has been recorded.
  void SetStatusIfOk(int32_t code);
  void EndOfPass();
  void MadeProgress() { lastProgress_ = Now(); }
  void AdvancePercent();

  // The protocol's steps, in order.
  void Transfer(const uint8_t* data, uint32_t size);
  bool AwaitGoPass(const uint8_t (&header)[protocol::kHeaderSize]);
  bool SendStep(const uint8_t* data, uint32_t size);
  void AnswerEndXons();
  void Settle();
  void ReadReport();
  void FinishAndReport(uint32_t size);

  // The one place where the time limits are held against the clock.
  void CheckLimits();
  Clock::duration SilenceAllowed() const;
  // How long the next wait may block: never past a limit, the next header
  // (when one is due at all) or the no-progress bound.
  Clock::duration WaitSlice(bool headerDue = false) const;
  bool HeaderDue() const;

  void Emit(WireEvent event);
  void EnterPhase(UpdatePhase phase);

  UpdateFields& form_;
  ProgressHandler showProgress_;
  std::shared_ptr<serial::SerialPort> port_;  // held while Execute runs
  std::shared_ptr<const std::vector<uint8_t>> image_;  // likewise

  Trace trace_;
  int32_t PassCount = 0;
  uint32_t PercentStep = 0;
  uint32_t NextPercentAt = 0;
  Clock::time_point lastProgress_{};
  Clock::time_point lastReport_{};
  Clock::time_point lastHeader_{};
  Clock::time_point pauseBegan_{};
  UpdatePhase phase_ = UpdatePhase::AwaitingAnswer;
  bool paused_ = false;
  bool timedOut_ = false;
  // The bytes read in the settle phase, the last seven kept: the report.
  uint8_t tail_[protocol::kReportSize] = {};
  uint32_t tailCount_ = 0;
};

}  // namespace ravik
