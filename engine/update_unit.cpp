#include "engine/update_unit.h"

#include <algorithm>
#include <mutex>

namespace ravik {

using Clock = std::chrono::steady_clock;

UpdateUnit::UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher)
    : image_(std::move(image)), dispatcher_(dispatcher) {
  ApplyImage(fields_, image_);
}

UpdateUnit::~UpdateUnit() {
  Stop(kStopWait);
  // Every wait of a cancelled worker ends at once, and a report it may still
  // post is never run once abandoned: the join is short.
  std::unique_ptr<TMyThread> worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = std::move(worker_);
  }
  worker.reset();
  ClosePort(fields_);
}

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    uint32_t lineBaud) {
  return Open(name, deviceDir, serial::LineSettings{serial::kUpdateBaud, lineBaud});
}

serial::OpenResult UpdateUnit::Open(const std::string& name, const std::string& deviceDir,
                                    const serial::LineSettings& line) {
  fields_.Record.Set(StatusOk);
  serial::OpenResult r = serial::OpenUpdatePort(serial::ResolvePortPath(name, deviceDir), line);
  if (r.port) {
    fields_.PortHandle = std::move(r.port);
  } else {
    fields_.PortHandle.reset();
    fields_.Record.Set(StatusPortOpenFailed);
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
  if (!running || running->Done()) return true;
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
  if (OnReport) OnReport(*this, progress);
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
  auto worker = std::make_unique<TMyThread>(true, fields_, dispatcher_, [this](TMyThread& t) { ShowReport(t); });
  worker->Limits.ReadWaitBound = ReadWaitBound;
  worker->Limits.NoProgressBound = NoProgressBound;
  worker->Limits.SilenceLimit = SilenceLimit;
  worker->Limits.AnswerLimit = AnswerLimit;
  worker->OnWire = OnWire;
  worker->Now = Now;
  worker->SetPriority(ThreadPriority::TimeCritical);
  control_ = worker->Control();
  worker_ = std::move(worker);
  started_.store(true);
  worker_->Resume();  // opens a clean outcome first
  return true;
}

UpdateProgress UpdateUnit::Progress() const {
  std::lock_guard lock(workerMutex_);
  return worker_ ? worker_->Progress() : UpdateProgress{};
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
  return control && control->Done();
}

void UpdateUnit::Cancel() {
  std::lock_guard lock(workerMutex_);
  if (!worker_ || control_->Done()) return;
  worker_->Cancel();
}

void UpdateUnit::RecordClosing() {
  Cancel();
  fields_.Record.Closing();
}

bool UpdateUnit::Stop(std::chrono::milliseconds bound) {
  const auto control = Control();
  if (!control || control->Done()) {
    ClosePort(fields_);
    return true;
  }
  Cancel();
  // No report that has not begun will run now, and the worker is waited for
  // unless this is one of its reports, where waiting could never end.
  ClosePort(fields_);
  control->AbandonSynchronize();
  if (control->InSynchronizedCall()) return false;
  return control->WaitFor(bound);
}

bool UpdateUnit::Wait(std::chrono::milliseconds bound) {
  const auto control = Control();
  return !control || control->WaitFor(bound);
}

UnitOutcome UpdateUnit::Outcome() const {
  std::lock_guard lock(workerMutex_);
  return worker_ ? worker_->Outcome() : UnitOutcome{};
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
