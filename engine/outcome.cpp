#include "engine/outcome.h"

namespace ravik {

const char* StatusName(int32_t status) {
  static constexpr const char* kNames[] = {
      "StatusOk",          "StatusPortOpenFailed", "StatusPortStateFailed", "StatusWriteFailed",
      "StatusReadFailed",  "StatusReadEmpty",      "StatusClosing",         "StatusIncomplete",
      "StatusNoPause",     "StatusLengthMismatch", "StatusCrcMismatch",     "StatusTimeout",
  };
  if (status == StatusPending) return "StatusPending";
  if (status < 0 || status > kLastStatus) return "StatusUnknown";
  return kNames[status];
}

bool FellSilentWhileStreaming(const UnitOutcome& o) {
  constexpr uint64_t kPage = 1024;  // bytes a device commonly takes between two pauses
  const uint64_t heard = o.lastHeardAt < o.imageSize ? o.lastHeardAt : o.imageSize;
  const uint64_t silentFor = o.imageSize - heard;
  const uint64_t paced = o.longestPaced > kPage ? o.longestPaced : kPage;
  return silentFor > 2 * paced;
}

}  // namespace ravik
