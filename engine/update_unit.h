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
// its port and its worker (a TMyThread), and shares a read-only image with any
// other units. Progress and the outcome are published on atomics and can be
// read from any thread. The worker hands its reports to the dispatcher's
// thread (the window's event loop, or RunUnits), which must keep running
// posted calls while the unit runs.
class UpdateUnit {
 public:
  // Runs on the dispatcher's thread while the worker waits: at every progress
  // report, and once more at the end with `finished` set and Outcome() final.
  using ReportHook = std::function<void(UpdateUnit&, const UpdateProgress&)>;

  UpdateUnit(SharedImagePtr image, Dispatcher& dispatcher);
  // Stops a running update and waits for its worker.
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
  // nothing changed, while an update runs.
  bool SetImage(SharedImagePtr image);

  // Starts a worker at the top priority. False, with nothing started, while an
  // update runs or when there is no image. Without a port the worker runs and
  // ends with a port fault, as on a port that died.
  bool Start();

  // From any thread.
  int32_t Percent() const;
  uint32_t BytesSent() const;  // as of the last report
  bool DeviceAnswered() const;
  int32_t Status() const { return Fields().UpdateStatus.load(); }
  bool Started() const;
  bool Done() const;           // started, and the worker has ended

  // From any thread: ends a running update with StatusClosing. A port call in
  // progress returns at once; the worker ends through its own checks.
  void Cancel();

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

  UpdateFields& Fields();
  const UpdateFields& Fields() const;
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
  struct State;  // shared with the worker, which may outlive a report
  class UnitWorker;

  SharedImagePtr image_;
  Dispatcher& dispatcher_;
  std::shared_ptr<State> state_;
  // Written by Start, read from any thread by Done, Cancel and Wait.
  mutable std::mutex controlMutex_;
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
