#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "engine/queue_dispatcher.h"
#include "engine/update_fields.h"
#include "engine/update_unit.h"
#include "pattern.h"

namespace ravik::testing {

// What the progress handler saw, copied on the main thread.
struct ProgressReport {
  int32_t percent = 0;
  bool finished = false;
  int32_t status = 0;
};

struct UpdateRun {
  std::vector<ProgressReport> reports;
  UpdateTrace trace;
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
  std::chrono::milliseconds noProgressBound = protocol::kNoProgressTimeout;
  std::chrono::milliseconds limit{120000};
  // Called from the progress handler on the main thread (with the worker
  // waiting), e.g. to request a stop at a chosen moment.
  std::function<void(const UpdateProgress&, UpdateUnit&)> onProgress;
  // Checked by the main loop between progress reports; when it holds, the
  // update is stopped as a closing window stops it.
  std::function<bool()> stopWhen;
};

// One update unit with the main loop that its reports run on.
struct TestUnit {
  explicit TestUnit(std::vector<uint8_t> image);
  QueueDispatcher dispatcher;
  UpdateUnit unit;
  UpdateFields& fields;  // the unit's
};

// Runs one update as every front end does, through RunUnits: the unit's
// worker started at the top priority, progress handled on "the main thread"
// (the caller's), the port closed by the final report.
UpdateRun RunUpdate(TestUnit& test, const RunOptions& options = {});

}  // namespace ravik::testing
