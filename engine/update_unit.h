#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/my_thread.h"
#include "engine/protocol.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_fields.h"
#include "engine/update_progress.h"
#include "engine/worker_thread.h"
#include "serial/port.h"

namespace ravik {

// What every close of the program waits for a running worker at the most.
inline constexpr std::chrono::milliseconds kStopWait{3000};

// One port's update from start to outcome, behind every front end: the
// window, the command line, the tests and the benchmarks. It owns its fields,
// its port and the one thread that runs an update (a TMyThread, joined when
// the unit lets go of it: at the next Start and in the destructor), and
// shares a read-only image with any other units. Where the update stands can
// be read from any thread; the front end hears of it through OnReport on the
// dispatcher's thread (the window's event loop, or RunUnits), which must keep
// running posted calls while the unit runs.
class UpdateUnit {
 public:
  // Runs on the dispatcher's thread: when progress is worth drawing, while
  // the worker goes on (so it must not block for long), and once more at the
  // end with `finished` set and Outcome() final, while the worker waits.
  using ReportHook = std::function<void(UpdateUnit&, const UpdateProgress&)>;

  UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher);
  // Stops a running update and joins its worker.
  ~UpdateUnit();
  UpdateUnit(const UpdateUnit&) = delete;
  UpdateUnit& operator=(const UpdateUnit&) = delete;

  // Opens and configures the named port (a name under deviceDir, or an
  // absolute path) for the next Start: UpdateStatus becomes 0, or 1 with no
  // port held when it cannot be opened. The result tells why.
  // `lineBaud` is for tests and benchmarks on pseudo-terminals only.
  serial::OpenResult Open(const std::string& name,
                          const std::string& deviceDir = serial::kDefaultDeviceDir,
                          uint32_t lineBaud = serial::kUpdateBaud);
  // The same at `line`'s rate (the command line's --baud). A network name
  // (rfc2217://, socket://) is opened as it stands, whatever deviceDir is.
  serial::OpenResult Open(const std::string& name, const std::string& deviceDir, const serial::LineSettings& line);
  // Or a port opened elsewhere.
  void UsePort(std::shared_ptr<serial::SerialPort> port);

  // Takes another image (null for none) for the next Start. False, with
  // nothing changed, while an update runs. Once its last report has been
  // shown an update no longer runs: its thread is waited for while it leaves.
  bool SetImage(SharedImagePtr image);

  // Starts a worker at the top priority, with a clean outcome. False, with
  // nothing started, while an update runs or when there is no image. Without
  // a port the worker runs and ends with a port fault, as on a port that died.
  bool Start();

  // From any thread, as the session last published it.
  int32_t Percent() const;     // 100 * BytesSent() / image size
  uint32_t BytesSent() const;  // what the port took
  bool DeviceAnswered() const;
  UpdateProgress Progress() const;
  int32_t Status() const { return Fields().UpdateStatus.load(); }
  bool Started() const;
  bool Done() const;           // started, and the worker has ended

  // From any thread: ends a running update with StatusClosing, unless a
  // cause is recorded already (the first cause stays). A port call in
  // progress returns at once; the worker ends through its own checks.
  void Cancel();

  // The window's close: a running update ends as Cancel ends it, and the
  // fields are left with StatusClosing when no update is open.
  void RecordClosing();

  // On the dispatcher's thread: Cancel, close the port, and wait at most
  // `bound` for the worker, unless called from inside one of its reports.
  // True when no worker is left running.
  bool Stop(std::chrono::milliseconds bound = kStopWait);

  // Waits at most `bound` for the worker to end. Not on the dispatcher's
  // thread, whose calls the worker may be waiting for.
  bool Wait(std::chrono::milliseconds bound);

  // Final once Done(), or inside the last report.
  UnitOutcome Outcome() const;

  // The last started worker's control, empty before the first Start: whether
  // it has ended, and whether the dispatcher's thread is inside its report.
  std::shared_ptr<WorkerControl> Control() const;

  UpdateFields& Fields() { return fields_; }
  const UpdateFields& Fields() const { return fields_; }
  const SharedImagePtr& Image() const { return image_; }

  ReportHook OnReport;
  std::chrono::milliseconds ReadWaitBound = protocol::kDeviceReadTimeout;
  std::chrono::milliseconds NoProgressBound = protocol::kNoProgressTimeout;
  std::chrono::milliseconds SilenceLimit = protocol::kSilenceLimit;
  std::chrono::milliseconds AnswerLimit = protocol::kAnswerLimit;
  // Runs on the worker's thread at every wire event; see wire_trace.h.
  WireTraceSink OnWire;
  // The worker's clock; tests with a device played by the port give theirs.
  std::function<std::chrono::steady_clock::time_point()> Now;

 private:
  void ShowReport(TMyThread& worker);
  bool Idle() const;

  SharedImagePtr image_;
  Dispatcher& dispatcher_;
  UpdateFields fields_;
  std::atomic<bool> started_{false};
  // The last update's final report has been shown (on the owner's thread).
  std::atomic<bool> lastReportShown_{false};
  // Written by Start, read from any thread.
  mutable std::mutex workerMutex_;
  std::unique_ptr<TMyThread> worker_;
  std::shared_ptr<WorkerControl> control_;
};

struct RunSettings {
  std::chrono::milliseconds bound{std::chrono::hours(1)};
  std::chrono::milliseconds tick{100};  // onTick runs at least this often
  std::function<bool()> stopWhen;       // when it holds, every unit is stopped
  std::function<void()> onTick;
};

// Runs the reports of `units` on the calling thread (the one `dispatcher`
// serves) until every started unit has ended. Returns false when `bound`
// passed first or `stopWhen` held; every unit still running is then stopped
// with StatusClosing and waited for.
bool RunUnits(QueueDispatcher& dispatcher, const std::vector<UpdateUnit*>& units,
              const RunSettings& settings = {});

}  // namespace ravik
