#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/events.h"
#include "cli/options.h"
#include "cli/output_thread.h"
#include "cli/port_wait.h"
#include "cli/wire_trace_text.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_unit.h"
#include "image/firmware_image.h"
#include "serial/open_stop.h"
#include "serial/port_address.h"
#include "texts/texts.h"

namespace ravik::cli {

// One port of a batch, from its name to its outcome.
struct BatchPort {
  std::string name;      // as the user gave it
  std::string shown;     // as it may be printed: escaped, long names shortened
  std::string path;      // what is opened
  serial::PortAddress address;  // what the name is, read once (the arguments were checked)
  std::string identity;  // of the port when it opened (PortIdentity)
  PortFacts facts;       // what tells its adapter apart, for the record
  std::chrono::system_clock::time_point startedWallAt{};
  std::unique_ptr<UpdateUnit> unit;
  PortEnd openFailure;   // when the port did not open
  bool opening = false;       // its open has not ended yet
  bool started = false;
  bool stoppedEarly = false;  // a stop came before its update began
  bool ended = false;         // its end has been told
  UpdateProgress last;        // its latest report
  std::chrono::steady_clock::time_point startedAt{};
  std::chrono::steady_clock::time_point streamingAt{};  // its first answer
  bool streaming = false;

  bool Opened() const { return unit && unit->Fields().PortHandle != nullptr; }
  int32_t Status() const;
};

struct BatchSettings {
  const Options* options = nullptr;
  uint8_t lang = 1;
  SharedImagePtr image;
  QueueDispatcher* dispatcher = nullptr;
  OutputThread* output = nullptr;
  double lineBytesPerSecond = 11520;  // the line's own rate, for the share of it
  uint64_t firstBoard = 1;            // the number of its first port in the run
};

// A port's end as it was posted, with its time, for the log of a bench.
struct EndRecord {
  std::string name;  // as given
  PortEnd end;
  double at = 0;
};

// Opens, starts and stops the units of one batch of ports that run at once,
// and turns what happens to them into events for the output thread. Never
// waits for the output.
class Batch {
 public:
  explicit Batch(BatchSettings settings) : s_(std::move(settings)) {}

  // A port by the name the user gave.
  BatchPort& Add(const std::string& name);
  // Where the wire events go from the next Start on; null: nowhere.
  void UseTrace(TraceWriter* trace) { trace_ = trace; }
  // Opens every port, waiting for it until `deadline` (--wait, which --loop
  // needs), each on its own thread. A port stays closed when a stop comes
  // first, and a stop ends every open at once.
  void Open(Deadline deadline);
  bool AnyOpened() const;
  // Starts the opened ports and runs them all until each has its outcome.
  void Run() { OpenAndRun(std::nullopt, {}); }
  // Opens the ports not yet opened (as Open does) and starts each as soon as
  // it is open, so that a port slow to open holds no other back; then runs
  // them all until each has its outcome. `ready`, when given, is called once
  // before the first start: false, and no port starts, nothing is told, and
  // every port closes untouched (the return is false).
  bool OpenAndRun(Deadline deadline, const std::function<bool()>& ready);

  const std::deque<BatchPort>& Ports() const { return ports_; }
  // The first failed port's status in argument order, 0 when all succeeded.
  int32_t ExitStatus() const;
  // Every port's end, in the order they were told.
  const std::vector<EndRecord>& Records() const { return records_; }

 private:
  void MakeUnit(BatchPort& p);
  void PostBegin();
  void OpenPort(BatchPort& p, Deadline deadline, serial::OpenStop& stop);
  static serial::PortAddress Target(const BatchPort& p);
  void Opened(BatchPort& p, serial::OpenResult& last,
              std::optional<std::chrono::steady_clock::time_point> waitBegan);
  void Start(size_t index);
  void Report(size_t index, const UpdateProgress& progress);
  void PostProgress();
  PortProgress ProgressOf(const BatchPort& p, std::chrono::steady_clock::time_point now) const;
  PortEnd EndOf(const BatchPort& p) const;
  void PostEnd(size_t index);
  void Note(std::string text);
  const char* Pick(const texts::BilingualText& t) const;

  const BatchSettings s_;
  TraceWriter* trace_ = nullptr;
  std::deque<BatchPort> ports_;  // a deque: the workers hold on to names inside it
  std::vector<EndRecord> records_;
};

}  // namespace ravik::cli
