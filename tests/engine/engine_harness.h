#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/my_thread.h"
#include "engine/update_fields.h"
#include "engine/worker_thread.h"

namespace ravik::testing {

// Stands in for the window's event loop: calls posted by the worker run on
// the thread that calls RunUntil.
class QueueDispatcher : public Dispatcher {
 public:
  void Post(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    ready_.notify_all();
  }

  // Runs posted calls until `done` holds or `bound` passes; true if it held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                       std::chrono::milliseconds(5)),
                          [&] { return !calls_.empty(); });
        if (!calls_.empty()) {
          call = std::move(calls_.front());
          calls_.pop_front();
        }
      }
      if (call) call();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> calls_;
};

// What the progress handler saw, copied on the main thread.
struct ProgressReport {
  int32_t percent = 0;
  int32_t finished = 0;
  int32_t status = 0;
  int32_t idlePolls = 0;
};

struct UpdateRun {
  std::vector<ProgressReport> reports;
  TMyThread::Trace trace;
  int32_t idlePolls = 0;
  int32_t outcome = -1;
  bool finished = false;
  bool portOpenAfter = true;

  int32_t finalPercent() const { return reports.empty() ? -1 : reports.back().percent; }
  size_t periodicReports() const { return reports.empty() ? 0 : reports.size() - 1; }
};

struct RunOptions {
  std::chrono::milliseconds readWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds limit{120000};
  // Called from the progress handler on the main thread (with the worker
  // waiting), e.g. to request a stop at a chosen moment.
  std::function<void(TMyThread&, UpdateFields&)> onProgress;
};

// Runs one update as the window does: worker created suspended at the top
// priority, resumed, progress handled on "the main thread", the port closed
// by the final report.
inline UpdateRun RunUpdate(UpdateFields& fields, const RunOptions& options = {}) {
  QueueDispatcher dispatcher;
  UpdateRun run;
  auto* worker = new TMyThread(true, fields, dispatcher, [&](TMyThread& t) {
    run.reports.push_back({t.ProgressPercent, t.Finished, fields.UpdateStatus.load(), t.IdlePolls});
    if (options.onProgress) options.onProgress(t, fields);
    if (t.Finished) {
      run.trace = t.trace();
      run.idlePolls = t.IdlePolls;
      run.outcome = fields.UpdateStatus.load();
      run.finished = true;
      ClosePort(fields);
    }
  });
  worker->ReadWaitBound = options.readWaitBound;
  worker->SetPriority(ThreadPriority::TimeCritical);
  const std::shared_ptr<WorkerControl> control = worker->Control();
  worker->Resume();
  dispatcher.RunUntil([&] { return control->Done(); }, options.limit);
  control->WaitFor(std::chrono::milliseconds(5000));
  run.portOpenAfter = static_cast<bool>(fields.PortHandle);
  return run;
}

inline std::vector<uint8_t> PatternImage(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

}  // namespace ravik::testing
