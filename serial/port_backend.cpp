#include "serial/port_backend.h"

namespace ravik::serial {

namespace {

IoResult CancelledBeforeStart() {
  IoResult r;
  r.status = IoStatus::Cancelled;
  return r;
}

}  // namespace

IoResult PortBackend::ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) {
  if (cancelled()) return CancelledBeforeStart();
  return ReadBefore(buffer, count, Clock::now() + bound);
}

IoStatus PortBackend::WaitForInput(std::chrono::milliseconds bound) {
  if (cancelled()) return IoStatus::Cancelled;
  return WaitForInputBefore(Clock::now() + bound);
}

IoResult PortBackend::WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) {
  if (cancelled()) return CancelledBeforeStart();
  const Deadline deadline = Clock::now() + bound;
  IoResult r = HandToDriverBefore(buffer, count, deadline);
  // Handed to the driver is not yet on the line: wait until the line has
  // nearly caught up, within the same bound (which a peer's hold did not use).
  if (r.status == IoStatus::Ok && pacer_) r.status = pacer_->AfterWrite(r.count, deadline + r.heldFor);
  return r;
}

void PortBackend::Cancel() {
  cancelled_.store(true);
  WakeForCancel();
}

}  // namespace ravik::serial
