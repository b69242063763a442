/*
 * Reads an update's outcome without changing it: names its status, and judges from its byte counts
 * whether the device went quiet mid-image and whether the report read can be genuine.
 */
#include "engine/outcome.h"

#include <algorithm>

namespace ravik {

const char* StatusName(int32_t status) {
  static constexpr const char* kNames[] = {
      "StatusOk",          "StatusPortOpenFailed", "StatusPortStateFailed", "StatusWriteFailed",
      "StatusReadFailed",  "StatusReadEmpty",      "StatusClosing",         "StatusIncomplete",
      "StatusNoPause",     "StatusLengthMismatch", "StatusCrcMismatch",     "StatusTimeout",
  };
  if (status == StatusPending) return "StatusPending";
  // The table is indexed by status value, so a new status needs its name at that position.
  if (status < 0 || status > kLastStatus) return "StatusUnknown";
  return kNames[status];
}

bool FellSilentWhileStreaming(const UnitOutcome& o) {
  constexpr uint64_t kPage = 1024;  // bytes a device commonly takes between two pauses
  // Capped at the image size so the subtraction below cannot wrap.
  const uint64_t heard = o.lastHeardAt < o.imageSize ? o.lastHeardAt : o.imageSize;
  const uint64_t silentFor = o.imageSize - heard;
  const uint64_t paced = o.longestPaced > kPage ? o.longestPaced : kPage;
  // With no pace above 1024, 2048 silent bytes still pass and 2049 do not.
  return silentFor > 2 * paced;
}

uint64_t BytesToDevice(const UnitOutcome& o) {
  constexpr uint64_t kAnswers = protocol::kEndXons - protocol::kAnswerFromXon + 1;
  return std::max<uint64_t>(o.bytesWritten, uint64_t{o.sentCount} + protocol::kHeaderSize + kAnswers);
}

bool NotAReport(const UnitOutcome& o) {
  if (!o.reportRead) return false;
  if (o.reportedLength > BytesToDevice(o)) return true;
  // Stray bytes alone don't condemn a report whose length matches the sent count.
  return o.strayBytes > 0 && o.reportedLength != o.sentCount;
}

}  // namespace ravik
