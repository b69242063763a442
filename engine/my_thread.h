#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/outcome.h"
#include "engine/update_fields.h"
#include "engine/update_progress.h"
#include "engine/update_session.h"
#include "engine/wire_trace.h"
#include "engine/worker_thread.h"

namespace ravik {

// The window's worker: the thread that runs one update session on the port
// and the image held in the fields, with the settings its owner made. It is
// created suspended (raise its priority, then Resume), tells its owner's
// thread where the update stands without waiting for it, and hands over
// only the end.
class TMyThread : public WorkerThread {
 public:
  // Runs on the dispatcher's thread. For a progress note the worker goes on
  // meanwhile; at the end, with Finished set, inside Synchronize while the
  // worker waits.
  using ProgressHandler = std::function<void(TMyThread&)>;

  TMyThread(UpdateFields& form, SharedSettings settings, Dispatcher& dispatcher, ProgressHandler showProgress);
  ~TMyThread() override;

  // Set for the final report only: the outcome is final.
  std::atomic<int32_t> Finished{0};

  // From any thread: where the update stands (finished inside the final report).
  UpdateProgress Progress() const;
  // Final once Finished; StatusPending before.
  UnitOutcome Outcome() const;
  // From any thread: the stop's 6 as the first cause; the port call in
  // progress returns at once.
  void Cancel();

  void ShowProgress();

 protected:
  // On the owner's thread, just before the thread runs: the session takes the
  // port and the image, which the owner may drop as soon as Resume returns.
  void Starting() override;
  void Execute() override;

 private:
  // Posts one ShowProgress; a note still queued stands for the next, since it
  // reads where the session stands when it runs.
  void Note();

  UpdateFields& form_;  // only before the thread runs, and in Cancel before it has a session
  const SharedSettings settings_;
  ProgressHandler showProgress_;
  std::unique_ptr<UpdateSession> session_;  // made by Starting, before the thread runs
  std::atomic<bool> notePending_{false};
  mutable std::mutex outcomeMutex_;
  UnitOutcome outcome_;
};

}  // namespace ravik
