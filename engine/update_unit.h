#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// its port, its settings and the one thread that runs an update (a
// TMyThread, joined once it has ended: at the next Start and in the
// destructor; one that does not end within the stop's bound is let go with
// its outcome decided, never waited for without end), and shares a
// read-only image with any other units. Where the update stands can
// be read from any thread; the front end hears of it through OnReport on the
// dispatcher's thread (the window's event loop, or RunUnits), which must keep
// running posted calls while the unit runs.
class UpdateUnit {
 public:
  // Runs on the dispatcher's thread: when progress is worth drawing, while
  // the worker goes on (so it must not block for long), and once more at the
  // end with `finished` set and Outcome() final, while the worker waits.
  using ReportHook = std::function<void(UpdateUnit&, const UpdateProgress&)>;

  UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher, UpdateSettings settings = {});
  // Stops a running update and joins its worker, or lets it go after kStopWait.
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
  // A worker still running then (stuck in a port call that ignores its
  // cancel) is let go: its outcome is decided now with its first cause,
  // which is the stop's 6 unless a fault came first. True when no worker
  // was left running.
  bool Stop(std::chrono::milliseconds bound = kStopWait);

  // Waits at most `bound` for the worker to end. Not on the dispatcher's
  // thread, whose calls the worker may be waiting for.
  bool Wait(std::chrono::milliseconds bound);

  // Final once Done(), inside the last report, or once Stop has let the
  // worker go; before that its status is StatusPending.
  UnitOutcome Outcome() const;

  // The last started worker's control, empty before the first Start: whether
  // it has ended, and whether the dispatcher's thread is inside its report.
  std::shared_ptr<WorkerControl> Control() const;

  UpdateFields& Fields() { return fields_; }
  const UpdateFields& Fields() const { return fields_; }
  const SharedImagePtr& Image() const { return image_; }

  ReportHook OnReport;

  // How the next Start runs: taken whole, and shared with its worker and
  // session. False, with nothing changed, while an update runs.
  bool UseSettings(UpdateSettings settings);
  const UpdateSettings& Settings() const { return *settings_; }

 private:
  void ShowReport(TMyThread& worker);
  bool Idle() const;
  void LetWorkerGo();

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
  SharedSettings settings_;
  // The outcome decided when a worker was let go; StatusPending otherwise.
  UnitOutcome givenUp_;
  // Dies with the unit: a report still running when the unit is destroyed
  // from inside it touches nothing of it afterwards.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct RunSettings {
  // A caller's own bound (tests, benchmarks); none by default: an update
  // lasts as long as its session's limits let it, however long the image.
  std::optional<std::chrono::milliseconds> bound;
  std::chrono::milliseconds tick{100};  // onTick runs at least this often
  std::function<bool()> stopWhen;       // when it holds, every unit is stopped
  std::function<void()> onTick;
};

// Runs the reports of `units` on the calling thread (the one `dispatcher`
// serves) until every started unit has ended. Returns false when `bound`
// passed first or `stopWhen` held; every unit still running is then stopped
// with StatusClosing and waited for. A unit whose worker has made no step
// for longer than its own limits allow (StuckAfter) is stopped the same
// way, so the wait ends whatever a port does.
bool RunUnits(QueueDispatcher& dispatcher, const std::vector<UpdateUnit*>& units,
              const RunSettings& settings = {});

// How long a session with these settings can go without a step before it
// must have ended by its own limits: the no-progress bound, a read and a
// write that each run their bound to the end, and the stop's wait.
std::chrono::milliseconds StuckAfter(const UpdateSettings& settings);

}  // namespace ravik
