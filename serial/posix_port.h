#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "serial/line_pacer.h"
#include "serial/lock_file.h"
#include "serial/port.h"
#include "serial/port_discovery.h"
#include "serial/serial_port.h"
#include "serial/system_paths.h"

// The POSIX termios backend of the port layer. Only the port layer and the
// tests that look at the descriptor itself need this header.

namespace ravik::serial {

// The same operations as in port.h, looking at the system through `sys`.
OpenResult OpenExclusive(const std::string& path, const SystemPaths& sys);
PortFinding InspectPort(const std::string& name, const std::string& deviceDir, const SystemPaths& sys);

class PosixPort final : public SerialPort {
 public:
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  bool BytesWaiting(uint32_t& count) override;
  IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  IoStatus WaitForInput(std::chrono::milliseconds bound) override;
  IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  void PurgeInput() override;
  void Cancel() override;

  // The line settings an update needs, at `baud` (the update's rate unless a
  // test or benchmark raises it for a pseudo-terminal); called by OpenPort.
  void Configure(uint32_t baud = kUpdateBaud);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenExclusive(const std::string& path, const SystemPaths& sys);
  PosixPort(int fd, int cancelFd, std::string path);

  // Waits for `events` on the port or for a cancel; returns Ok when the port
  // is ready.
  IoStatus WaitReady(short events, std::chrono::steady_clock::time_point deadline, int& error);
  template <typename Step>
  IoResult Transfer(size_t count, short events, std::chrono::milliseconds bound, Step step);

  // Sleeps until `until` unless a cancel comes first; false on a cancel.
  bool SleepUnlessCancelled(std::chrono::steady_clock::time_point until);
  // Unsent bytes in the driver's output queue, or nothing for a
  // pseudo-terminal, whose queue figure says nothing about the line.
  std::optional<size_t> OutputQueued() const;

  int fd_;
  bool pseudoTerminal_ = false;
  std::optional<LinePacer> pacer_;  // set by Configure; writes are not paced before
  int cancelFd_;  // eventfd that wakes a waiting poll() on Cancel()
  std::atomic<bool> cancelled_{false};
  std::string path_;
  // Released after the descriptor is closed.
  std::unique_ptr<PortLock> lock_;
  bool clearExclusiveAtClose_ = false;  // only a flag that we set is ours to clear
};

}  // namespace ravik::serial
