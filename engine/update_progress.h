#pragma once

#include <chrono>
#include <cstdint>

#include "engine/wire_trace.h"

namespace ravik {

// Where an update stands, as a front end shows it: a copy made on the
// dispatcher's thread while the worker waits, so it can be kept and read
// anywhere.
struct UpdateProgress {
  int32_t percent = 0;          // what the gauge shows, 0 to 100
  uint32_t bytesSent = 0;       // image bytes written so far
  bool deviceAnswered = false;  // the device has sent its first XON
  UpdatePhase phase = UpdatePhase::AwaitingAnswer;
  bool finished = false;        // the last report: the outcome is final
};

// What the protocol did in one update, counted by the worker.
struct UpdateTrace {
  uint32_t SentCount = 0;
  int32_t PauseCount = 0;      // XOFFs read by send steps
  int32_t EndGoCount = 0;
  uint32_t ReportedLength = 0;
  uint32_t ReportedCrc = 0;
  bool WaitPauseSeen = false;
  bool ReportRead = false;
  uint32_t HeadersWritten = 0;
  // Time spent waiting on an empty receive queue since the XON that ended
  // the last pause; what the silence limits are held against.
  std::chrono::steady_clock::duration IdleWaited{};
};

}  // namespace ravik
