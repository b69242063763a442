#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/outcome.h"
#include "engine/outcome_record.h"
#include "engine/protocol.h"
#include "engine/update_progress.h"
#include "engine/wire_trace.h"
#include "serial/serial_port.h"

namespace ravik {

// The bounds one update keeps to.
struct SessionLimits {
  // The two reads that wait without a poll, and every write.
  std::chrono::milliseconds ReadWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds WriteWaitBound = protocol::kWriteTimeout;
  std::chrono::milliseconds NoProgressBound = protocol::kNoProgressTimeout;
  // Waiting on an empty receive queue: after the device's first XON, and before it.
  std::chrono::milliseconds SilenceLimit = protocol::kSilenceLimit;
  std::chrono::milliseconds AnswerLimit = protocol::kAnswerLimit;
};

// Who hears of the session as it runs. Every call comes on the session's own
// thread, must be quick and must never wait for another thread.
struct SessionObserver {
  WireTraceSink onWire;              // every step on the wire; empty for no trace
  std::function<void()> onProgress;  // where the session stands is worth drawing (Progress())
  std::function<bool()> terminated;  // a termination request of the thread that runs it
};

// The image one update sends; shared, never changed while it runs.
struct SessionImage {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t size = 0;
  uint32_t crc = 0;
};

// One update on one port: the protocol's steps in order, from the header to
// the verdict, on the thread that calls Run. The outcome code goes through
// `record`, which a stop from any thread writes too (Cancel).
class UpdateSession {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFn = std::function<Clock::time_point()>;

  // `now` is the session's clock; tests whose device is played by the port
  // give it the port's clock, so that time passes only while the session waits.
  UpdateSession(std::shared_ptr<serial::SerialPort> port, SessionImage image, SessionLimits limits,
                SessionObserver observer, OutcomeRecord& record, ClockFn now = {});
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // Runs the update to its verdict and drops the port. Once only.
  UnitOutcome Run();

  // From any thread: the stop's 6 as the first cause, and the port call in
  // progress returns at once.
  void Cancel();

  // From any thread: where the update stands, as last published.
  UpdateProgress Progress() const;

  // The session's port operations; each records its own fault code, and a
  // write sends nothing once the outcome holds a cause.
  uint32_t BytesAvailable();
  uint32_t WritePort(const uint8_t* buffer, uint32_t count);
  uint32_t ReadPort(uint8_t* buffer, uint32_t count);
  // Blocks until a byte arrives, a stop, or `bound` passes; the time counts
  // as silence. A port that hangs up meanwhile records StatusPortStateFailed.
  void WaitForBytes(Clock::duration bound);

  // The worker's own counts, by the names the window's code has always read.
  int32_t IdlePolls = 0;   // polls that found the receive queue empty
  int32_t Connected = 0;   // a wait has read the device's XON

 private:
  int32_t Status() const { return record_.Status(); }
  bool Fault(int32_t code, TimeLimit limit = TimeLimit::None, Clock::duration bound = {});
  bool Terminated() const { return observer_.terminated && observer_.terminated(); }
  void EndOfPass();
  void MadeProgress() { lastProgress_ = Now(); }
  void HeardDevice();
  void Publish(bool noteNow = false);

  // The protocol's steps, in order.
  void Transfer();
  bool AwaitGoPass(const uint8_t (&header)[protocol::kHeaderSize]);
  bool SendStep();
  void AnswerEndXons();
  void Settle();
  void ReadReport();
  void FinalChecks();

  // The one place where the time limits are held against the clock.
  void CheckLimits();
  Clock::duration SilenceAllowed() const;
  // How long the next wait may block: never past a limit, the next header
  // (when one is due at all) or the no-progress bound.
  Clock::duration WaitSlice(bool headerDue = false) const;
  bool HeaderDue() const;

  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
  void Emit(WireEvent event);
  void EnterPhase(UpdatePhase phase);

  std::shared_ptr<serial::SerialPort> port_;  // dropped, under portMutex_, when the run ends
  mutable std::mutex portMutex_;
  const SessionImage image_;
  const SessionLimits limits_;
  const SessionObserver observer_;
  OutcomeRecord& record_;
  const ClockFn now_;

  UpdateTrace trace_;
  UnitOutcome facts_;  // what the first cause's words need, filled as it happens
  int32_t PassCount = 0;
  Clock::time_point lastProgress_{};
  Clock::time_point lastNote_{};
  Clock::time_point lastHeader_{};
  Clock::time_point pauseBegan_{};
  UpdatePhase phase_ = UpdatePhase::AwaitingAnswer;
  bool paused_ = false;
  uint32_t pausedAt_ = 0;
  uint32_t heardAt_ = 0;
  uint32_t longestPaced_ = 0;
  // The bytes read in the settle phase, the last seven kept: the report.
  uint8_t tail_[protocol::kReportSize] = {};
  uint32_t tailCount_ = 0;

  // Published for any thread.
  std::atomic<uint32_t> sent_{0};
  std::atomic<int32_t> percent_{0};
  std::atomic<UpdatePhase> phasePublished_{UpdatePhase::AwaitingAnswer};
  std::atomic<bool> answered_{false};
};

// 100 * sent / size, whole percent: 100 exactly when every byte has gone out.
int32_t PercentOf(uint32_t sent, uint32_t size);

}  // namespace ravik
