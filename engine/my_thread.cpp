#include "engine/my_thread.h"

namespace ravik {

TMyThread::TMyThread(UpdateFields& form, SharedSettings settings, Dispatcher& dispatcher,
                     ProgressHandler showProgress)
    : WorkerThread(dispatcher),
      form_(form),
      settings_(settings ? std::move(settings) : std::make_shared<const UpdateSettings>()),
      showProgress_(std::move(showProgress)) {}

// The session is used by the thread until it ends: join it first.
TMyThread::~TMyThread() { Join(); }

// A new update begins with a clean outcome, open before the thread runs so
// that a stop from any thread from now on is its first cause.
void TMyThread::Starting() {
  form_.Record.Open();
  SessionImage image{form_.FirmwareData, form_.FirmwareSize, form_.FirmwareCrc};
  SessionObserver observer;
  if (settings_->OnWire) {
    // The sink is the owner's: once the owner has let go of this worker it
    // may be gone, so it is reached through the control's gate.
    observer.onWire = [control = Control(), sink = &settings_->OnWire](const WireEvent& e) {
      control->CallUnlessReleased([&] { (*sink)(e); });
    };
  }
  observer.onProgress = [this] { Note(); };
  observer.terminated = [this] { return Terminated(); };
  session_ = std::make_unique<UpdateSession>(form_.PortHandle, std::move(image), settings_, std::move(observer),
                                             form_.Record);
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
