#include "update_harness.h"

namespace ravik::testing {

using Clock = std::chrono::steady_clock;

TestUnit::TestUnit(std::vector<uint8_t> image)
    : unit(MakeSharedImage(std::move(image)), dispatcher), fields(unit.Fields()) {}

UpdateRun RunUpdate(TestUnit& test, const RunOptions& options) {
  UpdateUnit& unit = test.unit;
  UpdateFields& fields = test.fields;
  UpdateRun run;
  unit.ReadWaitBound = options.readWaitBound;
  unit.NoProgressBound = options.noProgressBound;
  unit.OnReport = [&](UpdateUnit&, TMyThread& t) {
    run.reports.push_back({t.ProgressPercent, t.Finished, fields.UpdateStatus.load(), t.IdlePolls});
    if (options.onProgress) options.onProgress(t, fields);
    if (t.Finished) {
      run.trace = t.trace();
      run.idlePolls = t.IdlePolls;
      run.outcome = fields.UpdateStatus.load();
      run.finished = true;
    }
  };
  if (!unit.Start()) {
    unit.OnReport = nullptr;
    return run;
  }
  const auto deadline = Clock::now() + options.limit;
  auto stopWanted = [&] { return !run.stopped && options.stopWhen && options.stopWhen(); };
  while (!unit.Done() && Clock::now() < deadline) {
    test.dispatcher.RunUntil(
        [&] { return unit.Done() || stopWanted(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
        std::chrono::milliseconds(1));
    if (!unit.Done() && stopWanted()) {
      run.stopped = true;
      const auto start = Clock::now();
      run.stopWaitedForWorker = unit.Stop();
      run.stopTook = Clock::now() - start;
    }
  }
  unit.Wait(std::chrono::milliseconds(5000));
  unit.OnReport = nullptr;
  run.portOpenAfter = static_cast<bool>(fields.PortHandle);
  return run;
}

}  // namespace ravik::testing
