#pragma once

#include <chrono>
#include <cstdint>

#include "engine/wire_trace.h"

namespace ravik {

// How often a front end hears of progress; the protocol itself has no use for
// it. A note goes out at least every kNotePeriod while the update runs and no
// more often than kNoteMinGap, also when data moves fast; the last byte of the
// image gets a note of its own.
inline constexpr std::chrono::milliseconds kNotePeriod{100};
inline constexpr std::chrono::milliseconds kNoteMinGap{50};
inline constexpr int32_t kNotePasses = 500;  // passes of the protocol's loops between notes

// Where an update stands, as a front end shows it: a copy of what the session
// publishes, so it can be kept and read anywhere.
struct UpdateProgress {
  int32_t percent = 0;          // 100 * bytesSent / image size: 0 to 100, 100 once the last byte is out
  uint32_t bytesSent = 0;       // image bytes the port has taken so far
  bool deviceAnswered = false;  // the device has sent its first XON
  UpdatePhase phase = UpdatePhase::AwaitingAnswer;
  bool finished = false;        // the last report: the outcome is final
  uint32_t steps = 0;           // rises at every step the update makes (a chunk, an XON)
};

// What the protocol did in one update, counted by the worker.
struct UpdateTrace {
  uint32_t SentCount = 0;     // image bytes the port took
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
