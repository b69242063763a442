#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/outcome.h"
#include "engine/outcome_record.h"
#include "engine/protocol.h"
#include "engine/update_progress.h"
#include "engine/wire_trace.h"
#include "serial/serial_port.h"

namespace ravik {

// How one update runs: its bounds, who sees its wire and which clock it
// keeps. A front end makes it once; the unit, its worker and the session
// share that one copy, which never changes while an update runs.
struct UpdateSettings {
  // The two reads that wait without a poll, and every write.
  std::chrono::milliseconds ReadWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds WriteWaitBound = protocol::kWriteTimeout;
  std::chrono::milliseconds NoProgressBound = protocol::kNoProgressTimeout;
  // Silence allowed after the device's first XON, and before it.
  std::chrono::milliseconds SilenceLimit = protocol::kSilenceLimit;
  std::chrono::milliseconds AnswerLimit = protocol::kAnswerLimit;
  // Runs on the worker's thread at every wire event; empty for no trace.
  WireTraceSink OnWire;
  // The session's clock; tests whose device is played by the port give the
  // port's clock, so that time passes only while the session waits.
  std::function<std::chrono::steady_clock::time_point()> Now;
};
using SharedSettings = std::shared_ptr<const UpdateSettings>;

// Who hears of the session as it runs. Every call comes on the session's own
// thread, must be quick and must never wait for another thread.
struct SessionObserver {
  // Every step on the wire: the settings' OnWire, behind the worker's gate
  // that closes when its owner lets it go. Empty for no trace.
  WireTraceSink onWire;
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

  // `record` is shared with the owner, which may record a stop from any thread.
  UpdateSession(std::shared_ptr<serial::SerialPort> port, SessionImage image, SharedSettings settings,
                SessionObserver observer, OutcomeRecord record);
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
  // The same with a shorter bound, which when it runs out is the device's
  // silence (StatusTimeout), not a port fault.
  uint32_t WritePortWithin(const uint8_t* buffer, uint32_t count, Clock::duration silenceLeft);
  uint32_t ReadPort(uint8_t* buffer, uint32_t count);
  // Blocks until a byte arrives, a stop, or `bound` passes; the time counts
  // as silence. A port that hangs up meanwhile records StatusPortStateFailed.
  void WaitForBytes(Clock::duration bound);

  // The worker's counts, by their old names: empty polls (counted for tests
  // and benchmarks; the limits are held in time), and whether a wait has
  // read the device's XON.
  int32_t IdlePolls = 0;
  int32_t Connected = 0;

 private:
  int32_t Status() const { return record_.Cause(); }
  bool Fault(int32_t code, TimeLimit limit = TimeLimit::None, Clock::duration bound = {});
  bool Terminated() const { return observer_.terminated && observer_.terminated(); }
  void EndOfPass();
  void MadeProgress() {
    lastProgress_ = Now();
    steps_.fetch_add(1, std::memory_order_relaxed);
  }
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
  // While the image streams to a device that has shown its rhythm: how much
  // longer it may stay silent before it counts as gone; nothing before it
  // has shown one, or while it is still within it.
  std::optional<Clock::duration> RhythmSilenceLeft() const;
  // How long the next wait may block: never past a limit, the next header
  // (when one is due at all) or the no-progress bound.
  Clock::duration WaitSlice(bool headerDue = false) const;
  bool HeaderDue() const;

  Clock::time_point Now() const { return settings_->Now ? settings_->Now() : Clock::now(); }
  void Emit(WireEvent event);
  void EnterPhase(UpdatePhase phase);

  std::shared_ptr<serial::SerialPort> port_;  // dropped, under portMutex_, when the run ends
  mutable std::mutex portMutex_;
  const SessionImage image_;
  const SharedSettings settings_;
  const UpdateSettings& limits_;  // *settings_
  const SessionObserver observer_;
  OutcomeRecord record_;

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
  Clock::time_point heardWhen_{};  // when the device last sent any byte
  // The bytes read in the settle phase, the last seven kept: the report.
  uint8_t tail_[protocol::kReportSize] = {};
  uint32_t tailCount_ = 0;

  // Published for any thread.
  std::atomic<uint32_t> sent_{0};
  std::atomic<int32_t> percent_{0};
  std::atomic<UpdatePhase> phasePublished_{UpdatePhase::AwaitingAnswer};
  std::atomic<bool> answered_{false};
  std::atomic<uint32_t> steps_{0};
};

// 100 * sent / size, whole percent: 100 exactly when every byte has gone out.
int32_t PercentOf(uint32_t sent, uint32_t size);

}  // namespace ravik
