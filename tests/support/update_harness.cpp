#include "update_harness.h"

namespace ravik::testing {

using Clock = std::chrono::steady_clock;

TestUnit::TestUnit(std::vector<uint8_t> image)
    : unit(MakeSharedImage(std::move(image)), dispatcher), fields(unit.Fields()) {}

UpdateRun RunUpdate(TestUnit& test, const RunOptions& options) {
  UpdateUnit& unit = test.unit;
  UpdateFields& fields = test.fields;
  UpdateRun run;
  UpdateSettings settings = unit.Settings();
  settings.ReadWaitBound = options.readWaitBound;
  settings.NoProgressBound = options.noProgressBound;
  unit.UseSettings(std::move(settings));
  unit.OnReport = [&](UpdateUnit& u, const UpdateProgress& progress) {
    run.reports.push_back({progress.percent, progress.finished, fields.UpdateStatus.load()});
    if (options.onProgress) options.onProgress(progress, u);
    if (progress.finished) {
      run.trace = u.Outcome().trace;
      run.outcome = fields.UpdateStatus.load();
      run.finished = true;
    }
  };
  if (!unit.Start()) {
    unit.OnReport = nullptr;
    return run;
  }
  // A stop is asked for between reports, as a closing window asks; RunUnits
  // then stops the unit and waits for its worker.
  Clock::time_point stopAsked{};
  RunSettings loop;
  loop.bound = options.limit;
  loop.tick = std::chrono::milliseconds(1);
  loop.stopWhen = [&] {
    if (stopAsked == Clock::time_point{} && options.stopWhen && options.stopWhen()) stopAsked = Clock::now();
    return stopAsked != Clock::time_point{};
  };
  RunUnits(test.dispatcher, {&unit}, loop);
  if (stopAsked != Clock::time_point{}) {
    run.stopped = true;
    run.stopWaitedForWorker = unit.Done();
    run.stopTook = Clock::now() - stopAsked;
  }
  unit.Wait(std::chrono::milliseconds(5000));
  unit.OnReport = nullptr;
  run.portOpenAfter = static_cast<bool>(fields.PortHandle);
  return run;
}

}  // namespace ravik::testing
