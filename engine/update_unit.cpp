#include "engine/update_unit.h"

#include <algorithm>
#include <mutex>

namespace ravik {

using Clock = std::chrono::steady_clock;

struct UpdateUnit::State {
  UpdateFields fields;

  std::atomic<int32_t> percent{0};
  std::atomic<uint32_t> sent{0};
  std::atomic<bool> answered{false};
  std::atomic<bool> started{false};

  // The port of the running update, for Cancel from any thread; PortHandle
  // itself belongs to the dispatcher's thread.
  std::mutex portMutex;
  std::shared_ptr<serial::SerialPort> port;

  mutable std::mutex outcomeMutex;
  UnitOutcome outcome;
  bool recorded = false;
  Clock::time_point startedAt{};

  // Called with the worker standing still: inside its last report, or on its
  // own thread once it is past that report (when the report was abandoned).
  void Record(TMyThread& t) {
    std::lock_guard lock(outcomeMutex);
    if (recorded) return;
    recorded = true;
    const TMyThread::Trace& trace = t.trace();
    outcome.status = fields.UpdateStatus.load();
    outcome.imageSize = fields.FirmwareSize;
    outcome.imageCrc = fields.FirmwareCrc;
    outcome.sentCount = trace.SentCount;
    outcome.reportRead = trace.ReportRead;
    outcome.reportedLength = trace.ReportedLength;
    outcome.reportedCrc = trace.ReportedCrc;
    outcome.pauseCount = trace.PauseCount;
    outcome.deviceAnswered = t.Connected != 0;
    outcome.took = Clock::now() - startedAt;
    outcome.trace = trace;
    Publish(t);
  }

  void Publish(TMyThread& t) {
    percent.store(t.ProgressPercent);
    sent.store(t.trace().SentCount);
    answered.store(t.Connected != 0);
  }

  void DropPort() {
    std::lock_guard lock(portMutex);
    port.reset();
  }
};

// The update worker with one addition: when its last report was abandoned (a
// stop), it records the outcome itself before it ends.
class UpdateUnit::UnitWorker final : public TMyThread {
 public:
  UnitWorker(std::shared_ptr<State> state, Dispatcher& dispatcher, ProgressHandler handler)
      : TMyThread(true, state->fields, dispatcher, std::move(handler)), state_(std::move(state)) {}

 protected:
  void Execute() override {
    TMyThread::Execute();
    state_->Record(*this);
  }

 private:
  std::shared_ptr<State> state_;
};

UpdateUnit::UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher)
    : image_(std::move(image)), dispatcher_(dispatcher), state_(std::make_shared<State>()) {
  ApplyImage(state_->fields, image_);
}

UpdateUnit::~UpdateUnit() {
  const auto control = Control();
  if (!control) {
    ClosePort(state_->fields);
    return;
  }
  // Every wait of a cancelled worker ends at once; the longer wait is only a
  // backstop for a port call that ignores its cancel.
  if (!Stop(kStopWait)) control->WaitFor(ReadWaitBound + protocol::kWriteTimeout);
}

const UpdateFields& UpdateUnit::Fields() const { return state_->fields; }
UpdateFields& UpdateUnit::Fields() { return state_->fields; }

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    uint32_t lineBaud) {
  return Open(name, deviceDir, serial::LineSettings{serial::kUpdateBaud, lineBaud});
}

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    const serial::LineSettings& line) {
  UpdateFields& fields = state_->fields;
  fields.UpdateStatus.store(StatusOk);
  serial::OpenResult r = serial::OpenUpdatePort(serial::ResolvePortPath(name, deviceDir), line);
  if (r.port) {
    fields.PortHandle = std::move(r.port);
  } else {
    fields.PortHandle.reset();
    fields.UpdateStatus.store(StatusPortOpenFailed);
  }
  return r;
}

void UpdateUnit::UsePort(std::shared_ptr<serial::SerialPort> port) {
  state_->fields.PortHandle = std::move(port);
}

bool UpdateUnit::SetImage(SharedImagePtr image) {
  if (const auto running = Control(); running && !running->Done()) return false;
  image_ = std::move(image);
  ApplyImage(state_->fields, image_);
  return true;
}

bool UpdateUnit::Start() {
  if (const auto running = Control(); running && !running->Done()) return false;
  if (state_->fields.FirmwareSize == 0) return false;
  State& s = *state_;
  {
    std::lock_guard lock(s.outcomeMutex);
    s.outcome = UnitOutcome{};
    s.recorded = false;
    s.startedAt = Clock::now();
  }
  s.percent.store(0);
  s.sent.store(0);
  s.answered.store(false);
  {
    std::lock_guard lock(s.portMutex);
    s.port = s.fields.PortHandle;
  }

  const std::shared_ptr<State> state = state_;
  auto* worker = new UnitWorker(state, dispatcher_, [this, state](TMyThread& t) {
    state->Publish(t);
    if (t.Finished) state->Record(t);
    if (OnReport) OnReport(*this, t.Progress());
    if (t.Finished) {
      state->DropPort();
      ClosePort(state->fields);
    }
  });
  worker->ReadWaitBound = ReadWaitBound;
  worker->NoProgressBound = NoProgressBound;
  worker->SilenceLimit = SilenceLimit;
  worker->AnswerLimit = AnswerLimit;
  worker->OnWire = OnWire;
  if (Now) worker->Now = Now;
  worker->SetPriority(ThreadPriority::TimeCritical);
  {
    std::lock_guard lock(controlMutex_);
    control_ = worker->Control();
  }
  s.started.store(true);
  worker->Resume();
  return true;
}

int32_t UpdateUnit::Percent() const { return state_->percent.load(); }
uint32_t UpdateUnit::BytesSent() const { return state_->sent.load(); }
bool UpdateUnit::DeviceAnswered() const { return state_->answered.load(); }
bool UpdateUnit::Started() const { return state_->started.load(); }
std::shared_ptr<WorkerControl> UpdateUnit::Control() const {
  std::lock_guard lock(controlMutex_);
  return control_;
}

bool UpdateUnit::Done() const {
  const auto control = Control();
  return control && control->Done();
}

void UpdateUnit::Cancel() {
  if (!Started() || Done()) return;
  // The code first, so that the cancelled port call finds it there.
  state_->fields.UpdateStatus.store(StatusClosing);
  std::lock_guard lock(state_->portMutex);
  if (state_->port) state_->port->Cancel();
}

bool UpdateUnit::Stop(std::chrono::milliseconds bound) {
  const auto control = Control();
  if (!control || control->Done()) {
    ClosePort(state_->fields);
    return true;
  }
  Cancel();
  // The code first, so that the worker's cancelled port call finds it there;
  // then no report that has not begun will run, and the worker is waited for
  // unless this is one of its reports, where waiting could never end.
  state_->fields.UpdateStatus.store(StatusClosing);
  ClosePort(state_->fields);
  state_->DropPort();
  control->AbandonSynchronize();
  if (control->InSynchronizedCall()) return false;
  return control->WaitFor(bound);
}

bool UpdateUnit::Wait(std::chrono::milliseconds bound) {
  const auto control = Control();
  return !control || control->WaitFor(bound);
}

UnitOutcome UpdateUnit::Outcome() const {
  std::lock_guard lock(state_->outcomeMutex);
  return state_->outcome;
}

bool RunUnits(QueueDispatcher& dispatcher, const std::vector<UpdateUnit*>& units,
              const RunSettings& settings) {
  const auto deadline = Clock::now() + settings.bound;
  auto allDone = [&] {
    return std::all_of(units.begin(), units.end(),
                       [](const UpdateUnit* u) { return !u->Started() || u->Done(); });
  };
  auto stopNow = [&] { return settings.stopWhen && settings.stopWhen(); };
  bool stop = false;
  while (!allDone()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || (stop = stopNow())) break;
    dispatcher.RunUntil([&] { return allDone() || stopNow(); }, std::min(left, settings.tick),
                        settings.tick);
    if (settings.onTick) settings.onTick();
  }
  if (allDone()) return !stop;
  // Cancel them all first, so that they wind down together.
  for (UpdateUnit* u : units) u->Cancel();
  for (UpdateUnit* u : units) u->Stop();
  return false;
}

}  // namespace ravik
