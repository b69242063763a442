/*
 * Keeps an update's result in a mutex-guarded state that copies share, apart from the atomic field
 * read elsewhere. Open marks the field pending, Record sets a cause aside, and Decide moves it
 * into the field. GiveUp cuts the old state off from the field and gives the owner a new one.
 */
#include "engine/outcome_record.h"

namespace ravik {

OutcomeRecord::OutcomeRecord(std::atomic<int32_t>& field) : state_(std::make_shared<State>()) {
  state_->field = &field;
  state_->cause.store(field.load());
}

void OutcomeRecord::PortOpened(int32_t code) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.open || !s.field) return;
  s.decided = false;
  s.cause.store(code);
  s.field->store(code);
}

void OutcomeRecord::Open() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.open = true;
  s.decided = false;
  s.cause.store(StatusOk);
  if (s.field) s.field->store(StatusPending);
}

bool OutcomeRecord::Record(int32_t code) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // StatusOk doubles as "no cause yet": after Record(3), a later Record(11) returns false and 3
  // stays.
  if (!s.open || s.cause.load() != StatusOk) return false;
  s.cause.store(code);
  return true;
}

int32_t OutcomeRecord::Decide() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.open) {
    s.open = false;
    s.decided = true;
    if (s.field) s.field->store(s.cause.load());
  }
  // A second call finds the outcome closed and returns the same code without storing again.
  return s.cause.load();
}

void OutcomeRecord::Closing() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.open) {
    if (s.cause.load() == StatusOk) s.cause.store(StatusClosing);
    return;
  }
  if (s.decided || !s.field) return;
  s.cause.store(StatusClosing);
  s.field->store(StatusClosing);
}

int32_t OutcomeRecord::GiveUp() {
  std::atomic<int32_t>* field = nullptr;
  int32_t code = StatusOk;
  {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.cause.load() == StatusOk && s.open) s.cause.store(StatusClosing);
    s.open = false;
    s.decided = true;
    code = s.cause.load();
    field = s.field;
    if (field) field->store(code);
    // Cleared under the lock, so a worker's later Decide finds null and skips the store.
    s.field = nullptr;
  }
  auto fresh = std::make_shared<State>();
  fresh->field = field;
  fresh->cause.store(code);
  fresh->decided = true;
  // The lock's scope has ended by now, because this may destroy the old state along with its
  // mutex.
  state_ = std::move(fresh);
  return code;
}

bool OutcomeRecord::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

int32_t OutcomeRecord::Status() const {
  std::lock_guard lock(state_->mutex);
  // Without a field, as in a copy left behind by GiveUp, the answer comes from the state itself.
  if (state_->field) return state_->field->load();
  return state_->open ? StatusPending : state_->cause.load();
}

}  // namespace ravik
