#pragma once

// What happens in a batch of updates, as the batch tells it to the reporters.
// Events are plain values: the batch makes them on the main thread, the
// output thread hands them to the reporters, which turn them into text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "texts/outcome_messages.h"

namespace ravik::cli {

// Where a port stands now, for the bar, the rows and the JSON progress.
struct PortProgress {
  int32_t percent = 0;
  uint32_t sent = 0;
  uint32_t size = 0;
  bool answered = false;
  bool started = false;
  bool done = false;
  int32_t status = 0;         // final once done
  double elapsed = 0;         // seconds since its update started
  double bytesPerSecond = 0;  // 0 until there is a rate to tell
  double secondsLeft = -1;    // -1 until it can be told
};

// Which port a board was updated on, for the record of a bench: what tells
// the adapter or the fixture apart from another one of the same kind.
struct PortFacts {
  std::string path;            // as opened
  std::string byIdLink;        // the adapter's /dev/serial/by-id link, "" when none
  std::string adapterSerial;   // the USB adapter's serial number, "" when none
  std::string networkAddress;  // HOST:PORT of a port across the network, "" for a device
};

// How one port's update ended: what a person and a program are told.
struct PortEnd {
  int32_t status = 0;
  uint64_t board = 0;  // its number in the run, from 1, counting on across --loop
  PortFacts facts;
  // Wall-clock times of its update (of its open, when it never started).
  std::chrono::system_clock::time_point startedAt{};
  std::chrono::system_clock::time_point endedAt{};
  bool started = false;       // its update ran
  bool stoppedEarly = false;  // a stop came before its update began
  texts::Message message;
  std::string error;          // the system's reason, when the port did not open
  std::string errorKind;      // missing, held_open, ... beside `error`
  uint32_t sent = 0;
  uint32_t size = 0;
  std::optional<uint32_t> reportedLength;
  std::optional<uint32_t> reportedCrc;
  uint32_t imageCrc = 0;
  double seconds = 0;
  double bytesPerSecond = 0;
  double lineShare = 0;       // of the line's own rate, 0 to about 1
};

// One row of the summary table.
struct SummaryRow {
  uint64_t board = 0;
  std::string name;   // as given
  std::string shown;  // as it may be printed
  int32_t status = 0;
  uint32_t sent = 0;
  double seconds = 0;
};

struct Event {
  enum class Kind {
    Text,        // a line as it stands: `text` on `toStdout` or standard error
    BatchBegin,  // ports: `names`, `shown`
    PortStart,   // `port`, with `path`
    Progress,    // `progress`, one per port of the batch; merged while output lags
    Note,        // a line for a person on standard error (-v steps, waiting notices)
    PortEnd,     // `port`, `end`
    BatchEnd,
    Summary,     // `rows`, `exitStatus`, `error`, `errorKind`
    LoopSummary, // `boards`, `updated`
  };
  Kind kind = Kind::Text;
  std::string text;
  bool toStdout = false;
  bool important = false;  // a Text that is an outcome: its loss counts
  std::vector<std::string> names;
  std::vector<std::string> shown;
  size_t port = 0;          // index within the batch
  std::string path;
  std::vector<PortProgress> progress;
  PortEnd end;
  std::vector<SummaryRow> rows;
  int32_t exitStatus = 0;
  std::optional<int32_t> lastStatus;  // Summary of --loop: the last board's status
  std::string error;
  std::string errorKind;
  size_t boards = 0;
  size_t updated = 0;
  double seconds = 0;  // Summary: since the program started
  double at = -1;      // when it happened, seconds since the start; set by Post
};

}  // namespace ravik::cli
