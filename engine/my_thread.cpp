#include "engine/my_thread.h"

namespace ravik {

TMyThread::TMyThread(bool CreateSuspended, UpdateFields& form, Dispatcher& dispatcher,
                     ProgressHandler showProgress)
    : WorkerThread(CreateSuspended, dispatcher), form_(form), showProgress_(std::move(showProgress)) {}

// The session is used by the thread until it ends: join it first.
TMyThread::~TMyThread() { Join(); }

// A new update begins with a clean outcome, open before the thread runs so
// that a stop from any thread from now on is its first cause.
void TMyThread::Starting() {
  form_.Record.Open();
  SessionImage image{form_.FirmwareData, form_.FirmwareSize, form_.FirmwareCrc};
  SessionObserver observer;
  observer.onWire = OnWire;
  observer.onProgress = [this] { Note(); };
  observer.terminated = [this] { return Terminated(); };
  session_ = std::make_unique<UpdateSession>(form_.PortHandle, std::move(image), Limits, std::move(observer),
                                             form_.Record, Now);
}

void TMyThread::Execute() {
  const UnitOutcome outcome = session_->Run();
  {
    std::lock_guard lock(outcomeMutex_);
    outcome_ = outcome;
  }
  // The one handover: the owner shows the outcome while the worker waits.
  Synchronize([this] {
    Finished.store(1);
    ShowProgress();
  });
}

void TMyThread::Note() {
  if (notePending_.exchange(true)) return;
  Notify([this] {
    notePending_.store(false);
    ShowProgress();
  });
}

UpdateProgress TMyThread::Progress() const {
  UpdateProgress p = session_ ? session_->Progress() : UpdateProgress{};
  p.finished = Finished.load() != 0;
  return p;
}

UnitOutcome TMyThread::Outcome() const {
  std::lock_guard lock(outcomeMutex_);
  return outcome_;
}

void TMyThread::Cancel() {
  if (session_) {
    session_->Cancel();
  } else {
    form_.Record.Record(StatusClosing);
  }
}

void TMyThread::ShowProgress() {
  if (showProgress_) showProgress_(*this);
}

}  // namespace ravik
