#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "serial/line_pacer.h"
#include "serial/serial_port.h"

namespace ravik::serial {

// What every platform's port does the same way around its own system calls:
// a call on a cancelled port returns Cancelled before it starts, each call's
// bound becomes one deadline, and a write is paced to the line within that
// deadline. A backend (posix_port.cpp, win32_port.cpp) supplies the calls
// themselves and the wake-up of its waits.
class PortBackend : public SerialPort {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = Clock::time_point;

  IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) final;
  IoStatus WaitForInput(std::chrono::milliseconds bound) final;
  IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) final;
  void Cancel() final;

 protected:
  // Set by Cancel() from any thread; the backend's waits look at it again
  // whenever they wake.
  bool cancelled() const { return cancelled_.load(); }
  // Every write from here on waits for `pacer` before it returns.
  void PaceWrites(LinePacer pacer) { pacer_.emplace(std::move(pacer)); }

 private:
  // The backend's own calls, made only while the port is not cancelled. A
  // read or write moves all `count` bytes before `deadline`, or says why not
  // and how many it moved.
  virtual IoResult ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) = 0;
  virtual IoStatus WaitForInputBefore(Deadline deadline) = 0;
  virtual IoResult HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) = 0;
  // Wakes a wait in progress on the worker's thread; called once the flag is set.
  virtual void WakeForCancel() = 0;

  std::atomic<bool> cancelled_{false};
  std::optional<LinePacer> pacer_;  // writes are not paced before the port is configured
};

}  // namespace ravik::serial
