#pragma once

#include <chrono>
#include <cstdint>

#include "engine/update_progress.h"

namespace ravik {

// Outcome of an update, as kept in UpdateFields::UpdateStatus. The values are
// fixed: the command-line companion exits with them.
enum : int32_t {
  StatusOk = 0,
  StatusPortOpenFailed = 1,
  StatusPortStateFailed = 2,  // the receive-queue query failed
  StatusWriteFailed = 3,
  StatusReadFailed = 4,
  StatusReadEmpty = 5,        // a read delivered no byte
  StatusClosing = 6,          // stopped because the window (or the program) is closing
  StatusIncomplete = 7,       // bytes left unsent
  StatusNoPause = 8,          // the device never paused the stream
  StatusLengthMismatch = 9,
  StatusCrcMismatch = 10,
  StatusTimeout = 11,         // the device stopped answering
};

inline constexpr int32_t kLastStatus = StatusTimeout;

const char* StatusName(int32_t status);

// What one update came to.
struct UnitOutcome {
  int32_t status = StatusOk;
  uint32_t imageSize = 0;
  uint32_t imageCrc = 0;
  uint32_t sentCount = 0;       // image bytes written
  bool reportRead = false;      // the two fields below hold the device's report
  uint32_t reportedLength = 0;
  uint32_t reportedCrc = 0;
  int32_t pauseCount = 0;       // XOFFs read while streaming
  bool deviceAnswered = false;  // an XON has ended a wait at least once
  std::chrono::steady_clock::duration took{};
  UpdateTrace trace;            // the worker's own counts, for tests and benchmarks
};

}  // namespace ravik
