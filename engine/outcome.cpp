/*
 * Turns an outcome code into its printable name through a static table.
 */
#include "engine/outcome.h"

namespace ravik {

const char* StatusName(int32_t status) {
  // Indexed by the code itself, so entries must keep the enum's order: 8 gives StatusNoPause.
  static constexpr const char* kNames[] = {
      "StatusOk",          "StatusPortOpenFailed", "StatusPortStateFailed", "StatusWriteFailed",
      "StatusReadFailed",  "StatusReadEmpty",      "StatusClosing",         "StatusIncomplete",
      "StatusNoPause",     "StatusLengthMismatch", "StatusCrcMismatch",     "StatusTimeout",
  };
  if (status < 0 || status > kLastStatus) return "StatusUnknown";
  return kNames[status];
}

}  // namespace ravik
