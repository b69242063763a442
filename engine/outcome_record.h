#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/outcome.h"

namespace ravik {

// The one place an update's outcome code is written. While an update runs
// its outcome is open, and the first cause recorded stays: a stop's 6 is not
// replaced by a limit noticed after it, and nothing read after a fault (the
// drain of the receive queue) rewrites it. The final checks are causes like
// any other, so the first failing one wins and none replaces a port fault.
// Once the verdict is in, the outcome is closed and no cause changes it.
//
// The code itself stays readable as a plain atomic (UpdateFields::UpdateStatus)
// for every front end; only this class stores into it while an update runs.
class OutcomeRecord {
 public:
  explicit OutcomeRecord(std::atomic<int32_t>& field) : field_(field) {}
  OutcomeRecord(const OutcomeRecord&) = delete;
  OutcomeRecord& operator=(const OutcomeRecord&) = delete;

  // A new update begins with a clean outcome, open for its first cause.
  void Open();
  // The first cause of the open outcome. False, with nothing changed, when a
  // cause is already recorded or the outcome is closed.
  bool Record(int32_t code);
  // The verdict: closes the outcome and returns its code.
  int32_t Decide();
  // Outside an update: what a port opening (0 or 1) leaves. While an update
  // runs this is a cause like any other.
  void Set(int32_t code);
  // The window's close: the first cause of a running update, or the closing
  // mark the window leaves in the field when none runs.
  void Closing();

  bool IsOpen() const;
  int32_t Status() const { return field_.load(); }

 private:
  mutable std::mutex mutex_;
  std::atomic<int32_t>& field_;
  bool open_ = false;
};

}  // namespace ravik
