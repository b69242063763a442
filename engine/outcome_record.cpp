#include "engine/outcome_record.h"

namespace ravik {

void OutcomeRecord::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  field_.store(StatusOk);
}

bool OutcomeRecord::Record(int32_t code) {
  std::lock_guard lock(mutex_);
  if (!open_ || field_.load() != StatusOk) return false;
  field_.store(code);
  return true;
}

int32_t OutcomeRecord::Decide() {
  std::lock_guard lock(mutex_);
  open_ = false;
  return field_.load();
}

void OutcomeRecord::Set(int32_t code) {
  std::lock_guard lock(mutex_);
  if (!open_) {
    field_.store(code);
  } else if (field_.load() == StatusOk) {
    field_.store(code);
  }
}

void OutcomeRecord::Closing() { Set(StatusClosing); }

bool OutcomeRecord::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace ravik
