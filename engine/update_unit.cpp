#include "engine/update_unit.h"

#include <algorithm>
#include <mutex>

namespace ravik {

using Clock = std::chrono::steady_clock;

UpdateUnit::UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher, UpdateSettings settings)
    : image_(std::move(image)),
      dispatcher_(dispatcher),
      settings_(std::make_shared<const UpdateSettings>(std::move(settings))) {
  ApplyImage(fields_, image_);
}

UpdateUnit::~UpdateUnit() {
  // A worker that has ended is joined at once; one that has not (Stop from
  // inside its own last report, or a port call that ignores its cancel) is
  // let go, and deletes itself when it ends.
  Stop(kStopWait);
  LetWorkerGo();
  std::unique_ptr<TMyThread> worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = std::move(worker_);
  }
  worker.reset();
  ClosePort(fields_);
}

bool UpdateUnit::UseSettings(UpdateSettings settings) {
  if (!Idle()) return false;
  settings_ = std::make_shared<const UpdateSettings>(std::move(settings));
  return true;
}

// The worker has not ended within its bound: its outcome is decided here,
// from what it had published, and the worker goes on alone until its port
// call returns, reaching nothing of ours.
void UpdateUnit::LetWorkerGo() {
  std::lock_guard lock(workerMutex_);
  if (!worker_ || control_->Done()) return;
  control_->AbandonSynchronize();
  const UpdateProgress progress = worker_->Progress();
  if (!worker_->Release()) return;  // it ended meanwhile: joined as usual
  TMyThread* gone = worker_.release();
  (void)gone;  // deletes itself when its Execute returns
  UnitOutcome o;
  o.status = fields_.Record.GiveUp();
  o.imageSize = fields_.FirmwareSize;
  o.imageCrc = fields_.FirmwareCrc;
  o.sentCount = progress.bytesSent;
  o.deviceAnswered = progress.deviceAnswered;
  o.endedIn = progress.phase;
  givenUp_ = o;
}

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    uint32_t lineBaud) {
  return Open(name, deviceDir, serial::LineSettings{serial::kUpdateBaud, lineBaud});
}

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    const serial::LineSettings& line) {
  fields_.Record.PortOpened(StatusOk);
  serial::OpenResult r = serial::OpenUpdatePort(serial::ResolvePortPath(name, deviceDir), line);
  if (r.port) {
    fields_.PortHandle = std::move(r.port);
  } else {
    fields_.PortHandle.reset();
    fields_.Record.PortOpened(StatusPortOpenFailed);
  }
  return r;
}

void UpdateUnit::UsePort(std::shared_ptr<serial::SerialPort> port) { fields_.PortHandle = std::move(port); }

// No update runs: none was started, its thread has ended, or it has shown
// its last report and only has to leave, which takes a moment and is waited
// for. Without that wait a front end that turns to the next image as soon as
// it has shown an outcome would be refused now and then.
bool UpdateUnit::Idle() const {
  const auto running = Control();
  if (!running || Done()) return true;
  return lastReportShown_.load() && running->WaitFor(kStopWait);
}

bool UpdateUnit::SetImage(SharedImagePtr image) {
  if (!Idle()) return false;
  image_ = std::move(image);
  ApplyImage(fields_, image_);
  return true;
}

void UpdateUnit::ShowReport(TMyThread& worker) {
  const UpdateProgress progress = worker.Progress();
  const std::weak_ptr<bool> alive = alive_;
  if (OnReport) OnReport(*this, progress);
  if (alive.expired()) return;  // the unit was destroyed inside the report
  if (progress.finished) {
    ClosePort(fields_);
    lastReportShown_.store(true);
  }
}

bool UpdateUnit::Start() {
  if (!Idle()) return false;
  if (fields_.FirmwareSize == 0) return false;
  lastReportShown_.store(false);

  std::lock_guard lock(workerMutex_);
  worker_.reset();  // the last update's thread has ended: joined at once
  givenUp_ = UnitOutcome{};
  // Created suspended, raised to the top priority, then resumed.
  auto worker = std::make_unique<TMyThread>(fields_, settings_, dispatcher_, [this](TMyThread& t) { ShowReport(t); });
  worker->SetPriority(ThreadPriority::TimeCritical);
  control_ = worker->Control();
  worker_ = std::move(worker);
  started_.store(true);
  worker_->Resume();  // opens a clean outcome first
  return true;
}

UpdateProgress UpdateUnit::Progress() const {
  std::lock_guard lock(workerMutex_);
  if (worker_) return worker_->Progress();
  UpdateProgress p;
  if (givenUp_.status != StatusPending) {
    p.bytesSent = givenUp_.sentCount;
    p.percent = PercentOf(givenUp_.sentCount, givenUp_.imageSize);
    p.deviceAnswered = givenUp_.deviceAnswered;
    p.phase = UpdatePhase::Done;
    p.finished = true;
  }
  return p;
}
int32_t UpdateUnit::Percent() const { return Progress().percent; }
uint32_t UpdateUnit::BytesSent() const { return Progress().bytesSent; }
bool UpdateUnit::DeviceAnswered() const { return Progress().deviceAnswered; }
bool UpdateUnit::Started() const { return started_.load(); }

std::shared_ptr<WorkerControl> UpdateUnit::Control() const {
  std::lock_guard lock(workerMutex_);
  return control_;
}

bool UpdateUnit::Done() const {
  const auto control = Control();
  if (!control) return false;
  if (control->Done()) return true;
  std::lock_guard lock(workerMutex_);
  return !worker_;  // let go, with its outcome decided
}

void UpdateUnit::Cancel() {
  std::lock_guard lock(workerMutex_);
  if (!worker_ || control_->Done()) return;
  worker_->Cancel();
}

std::chrono::milliseconds StuckAfter(const UpdateSettings& s) {
  return s.NoProgressBound + s.ReadWaitBound + s.WriteWaitBound + kStopWait;
}

void UpdateUnit::RecordClosing() {
  Cancel();
  fields_.Record.Closing();
}

bool UpdateUnit::Stop(std::chrono::milliseconds bound) {
  const auto control = Control();
  if (!control || Done()) {
    ClosePort(fields_);
    return true;
  }
  Cancel();
  // No report that has not begun will run now, and the worker is waited for
  // unless this is one of its reports, where waiting could never end.
  ClosePort(fields_);
  control->AbandonSynchronize();
  if (control->InSynchronizedCall()) return false;
  if (control->WaitFor(bound)) return true;
  LetWorkerGo();
  return false;
}

bool UpdateUnit::Wait(std::chrono::milliseconds bound) {
  const auto control = Control();
  return !control || control->WaitFor(bound);
}

UnitOutcome UpdateUnit::Outcome() const {
  std::lock_guard lock(workerMutex_);
  return worker_ ? worker_->Outcome() : givenUp_;
}

bool RunUnits(QueueDispatcher& dispatcher, const std::vector<UpdateUnit*>& units,
              const RunSettings& settings) {
  const std::optional<Clock::time_point> deadline =
      settings.bound ? std::optional(Clock::now() + *settings.bound) : std::nullopt;
  auto allDone = [&] {
    return std::all_of(units.begin(), units.end(),
                       [](const UpdateUnit* u) { return !u->Started() || u->Done(); });
  };
  auto stopNow = [&] { return settings.stopWhen && settings.stopWhen(); };
  // Each unit's last step, as seen here on the real clock: a worker that
  // makes none for longer than its own limits allow is stuck in a port call.
  struct Watch {
    uint32_t steps = 0;
    Clock::time_point since;
  };
  std::vector<Watch> watches(units.size(), Watch{0, Clock::now()});
  auto stopStuck = [&] {
    const auto now = Clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
      UpdateUnit* u = units[i];
      if (!u->Started() || u->Done()) continue;
      const uint32_t steps = u->Progress().steps;
      if (steps != watches[i].steps) {
        watches[i] = {steps, now};
      } else if (now - watches[i].since > StuckAfter(u->Settings())) {
        // A port that holds a call past every bound has failed, whatever
        // the call was; the stop then ends the wait for it.
        u->Fields().Record.Record(StatusPortStateFailed);
        u->Stop();
      }
    }
  };
  bool stop = false;
  while (!allDone()) {
    std::chrono::milliseconds slice = settings.tick;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) break;
      slice = std::min(left, slice);
    }
    if ((stop = stopNow())) break;
    dispatcher.RunUntil([&] { return allDone() || stopNow(); }, slice, settings.tick);
    stopStuck();
    if (settings.onTick) settings.onTick();
  }
  if (allDone()) return !stop;
  // Cancel them all first, so that they wind down together.
  for (UpdateUnit* u : units) u->Cancel();
  for (UpdateUnit* u : units) u->Stop();
  return false;
}

}  // namespace ravik
