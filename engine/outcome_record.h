#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/outcome.h"

namespace ravik {

// The one place an update's outcome code is written. While an update runs
// its outcome is open: the field reads StatusPending, so no reader can take
// an unfinished update for a success, and the first cause recorded is kept
// aside until the verdict. A stop's 6 is not replaced by a limit noticed
// after it, and nothing read after a fault (the drain of the receive queue)
// rewrites it; the final checks are causes like any other. The verdict
// publishes the first cause, and from then on nothing changes it until the
// next port opening begins anew: no late cause, no window's close.
//
// A copy shares the record it was made from: the worker's session holds one,
// so the record outlives an owner that gave the worker up (GiveUp).
//
// The code itself stays readable as a plain atomic (UpdateFields::UpdateStatus)
// for every front end; only this class stores into it.
class OutcomeRecord {
 public:
  explicit OutcomeRecord(std::atomic<int32_t>& field);

  // A port opening: 0, or 1 when it failed. It begins anew, after a verdict
  // too; while an update runs it changes nothing.
  void PortOpened(int32_t code);
  // A new update begins: the outcome is open, with no cause yet.
  void Open();
  // The first cause of the open outcome. False, with nothing changed, when a
  // cause is already recorded or no update is open.
  bool Record(int32_t code);
  // The verdict: closes the outcome, publishes its first cause (0 when none)
  // and returns it. After GiveUp it publishes nothing and returns the code
  // the owner decided.
  int32_t Decide();
  // The window's close: the first cause of a running update, or the closing
  // mark left in the field when no update is open and no verdict stands.
  void Closing();
  // The owner lets go of a worker that did not end within its bound: the
  // outcome is decided now with its first cause (StatusClosing when none),
  // the worker's copy of the record never touches the field again, and this
  // one is bound to a fresh record for the next update.
  int32_t GiveUp();

  bool IsOpen() const;
  // The open update's first cause (StatusOk while it has none), or the last
  // code stored outside an update.
  int32_t Cause() const { return state_->cause.load(); }
  // What the field holds: StatusPending while an update runs.
  int32_t Status() const;

 private:
  struct State {
    std::mutex mutex;
    std::atomic<int32_t>* field;  // null once given up
    std::atomic<int32_t> cause{StatusOk};
    bool open = false;
    bool decided = false;  // a verdict stands since the last port opening
  };
  std::shared_ptr<State> state_;
};

}  // namespace ravik
