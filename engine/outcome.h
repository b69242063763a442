#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/protocol.h"
#include "engine/update_progress.h"

namespace ravik {

// Outcome of an update, as kept in UpdateFields::UpdateStatus. The values 0
// to 11 are fixed: the command-line companion exits with them.
enum : int32_t {
  // No verdict yet: the update still runs, or none has run. Never an exit
  // code, and no reader takes it for success.
  StatusPending = -1,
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

// Which time limit ended an update with StatusTimeout.
enum class TimeLimit {
  None,
  Answer,      // the device never answered the header
  Silence,     // the device answered, then the receive queue stayed empty
  NoProgress,  // the device kept talking without the update moving on
  Read,        // a read that waits (the byte behind an XOFF, the report) ran out
  Held,        // the port's peer held a write back (a serial server's flow-control suspend)
};

// What one update came to.
struct UnitOutcome {
  int32_t status = StatusPending;
  uint32_t imageSize = 0;
  uint32_t imageCrc = 0;
  uint32_t sentCount = 0;       // image bytes written
  uint64_t bytesWritten = 0;    // every byte the port took: headers, image, end XONs
  bool reportRead = false;      // the two fields below hold the device's report
  uint32_t reportedLength = 0;
  uint32_t reportedCrc = 0;
  int32_t pauseCount = 0;       // XOFFs read while streaming
  bool deviceAnswered = false;  // an XON has ended a wait at least once
  bool connectionStalled = false;  // a port across the network stopped carrying data; sentCount is what it delivered
  // Where the first cause came, for words that say what happened.
  UpdatePhase endedIn = UpdatePhase::AwaitingAnswer;  // the step the first cause came in
  TimeLimit limitHit = TimeLimit::None;
  std::chrono::milliseconds limit{};  // the limit that ran out
  bool inPause = false;       // the device held the stream paused (its XOFF) when it ran out
  uint32_t pausedAt = 0;      // image bytes sent when that pause began
  uint32_t lastHeardAt = 0;   // image bytes sent when the device last sent any byte
  uint32_t longestPaced = 0;  // most image bytes the device took without a word, before it fell silent
  uint32_t reportBytes = 0;   // report bytes that came, of 7
  std::array<uint8_t, protocol::kReportSize> reportRaw{};  // those bytes as they came, the first reportBytes of them
  // Bytes the device sent after the image that were neither an XON, an XOFF
  // of its last pause, nor the last seven (the report).
  uint32_t strayBytes = 0;
  int32_t endXons = 0;        // the device's end XONs counted, of 50
  std::chrono::steady_clock::duration took{};
  UpdateTrace trace;            // the worker's own counts, for tests and benchmarks
};

// A timeout after the image: did the device fall silent while it was still
// being sent? True when it took more than twice its longest stretch without a
// word (at least a page's worth) after it last spoke; otherwise it kept
// pace to the end and only the end handshake failed.
bool FellSilentWhileStreaming(const UnitOutcome& outcome);

// The seven bytes taken as the report cannot be one: they name more bytes
// than the tool wrote to the device in all (headers and end XONs included;
// a device counts only what it received), or other bytes came with them and
// they do not name what was sent. A report that differs in its length or
// CRC alone is still a report.
bool NotAReport(const UnitOutcome& outcome);

// Every byte the tool wrote to the device: as the session counted them, and
// never fewer than a header, the image bytes sent and the 41 answers of an
// end handshake (an outcome made up elsewhere may not have counted).
uint64_t BytesToDevice(const UnitOutcome& outcome);

}  // namespace ravik
