#pragma once

#include <cstdint>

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

}  // namespace ravik
