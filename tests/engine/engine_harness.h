#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "engine/my_thread.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_fields.h"
#include "engine/worker_thread.h"

namespace ravik::testing {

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
  bool stopped = false;
  bool stopWaitedForWorker = false;
  std::chrono::steady_clock::duration stopTook{};

  int32_t finalPercent() const { return reports.empty() ? -1 : reports.back().percent; }
  size_t periodicReports() const { return reports.empty() ? 0 : reports.size() - 1; }
};

struct RunOptions {
  std::chrono::milliseconds readWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds limit{120000};
  // Called from the progress handler on the main thread (with the worker
  // waiting), e.g. to request a stop at a chosen moment.
  std::function<void(TMyThread&, UpdateFields&)> onProgress;
  // Checked by the main loop between progress reports; when it holds, the
  // update is stopped as a closing window stops it.
  std::function<bool()> stopWhen;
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
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (!control->Done() && std::chrono::steady_clock::now() < deadline) {
    dispatcher.RunUntil(
        [&] { return control->Done() || (!run.stopped && options.stopWhen && options.stopWhen()); },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(1));
    if (!control->Done() && !run.stopped && options.stopWhen && options.stopWhen()) {
      run.stopped = true;
      const auto start = std::chrono::steady_clock::now();
      run.stopWaitedForWorker = StopUpdate(fields, control);
      run.stopTook = std::chrono::steady_clock::now() - start;
    }
  }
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
